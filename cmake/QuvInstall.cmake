# Install layout shared by the libraries and programs. Everything is installed in one of six
# components, one Debian package each (QuvDebianPackages.cmake):
#   library      libquvchecksum.so.2, which needs GLib and no GTK, and beside it
#                libquvchecksum-gobject.so.2, its GObject class (GObject and GIO)
#   introspection  QUV-2.7.typelib, the GObject class for PyGObject, GJS and GtkBuilder
#   about        the About module (GTK 3), beside the library, where the library looks for it
#   development  headers, the unversioned .so links, quvchecksum.pc, quvchecksum-gobject.pc,
#                the CMake package, the IDL, QUV-2.7.gir (and QUV-2.7.vapi),
#                the host developer's guide and the example hosts
#   command      the quvchecksum command and its manual
#   demo         the demo window and the About demo, with their manuals
include(GNUInstallDirs)

set(QUV_COMPONENT_LIBRARY library)
set(QUV_COMPONENT_INTROSPECTION introspection)
set(QUV_COMPONENT_ABOUT about)
set(QUV_COMPONENT_DEVELOPMENT development)
set(QUV_COMPONENT_COMMAND command)
set(QUV_COMPONENT_DEMO demo)

# The package of the About module: the control names it to a user whose machine lacks it.
set(QUV_ABOUT_PACKAGE quvchecksum-about)

# Where the development component's documentation goes: the folder of its Debian package.
set(QUV_DEVELOPMENT_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/libquvchecksum-dev")

# Shared objects are not programs: mode 0644, as Debian installs them.
set(QUV_SHARED_OBJECT_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The programs find the library through $ORIGIN when it lies outside the linker's own search
# path (a private prefix); installed in /usr they carry no search path at all.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" quv_libdir_is_system)
if(quv_libdir_is_system EQUAL -1)
  set(QUV_PROGRAM_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
else()
  set(QUV_PROGRAM_INSTALL_RPATH "")
endif()
unset(quv_libdir_is_system)

# Installs the program TARGET (which links the control library) in the binary folder, in
# COMPONENT. CMake's own handling of search paths cannot serve here: to leave room for the
# installed path it links the build tree's path with a trailing ':', an empty entry, and the
# dynamic loader reads an empty entry as the current folder, so a program of the build tree
# run in a folder holding a library named like one of its own would load that library. So the
# build tree's program carries the library's folder alone, and the installed copy gets its
# path (or none) set when it is installed.
function(quv_install_program target component)
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
  target_link_options(${target} PRIVATE "LINKER:-rpath,$<TARGET_FILE_DIR:quvchecksum>")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  if(QUV_PROGRAM_INSTALL_RPATH STREQUAL "")
    install(CODE "file(RPATH_REMOVE FILE \"${installed}\")" COMPONENT ${component})
  else()
    install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"${QUV_PROGRAM_INSTALL_RPATH}\")"
            COMPONENT ${component})
  endif()
endfunction()

find_program(QUV_GZIP gzip REQUIRED)

# Installs the manual page SOURCE (section from its name) compressed, as man-db reads it and
# as Debian ships it: gzip -9 without the time stamp, so the same page gives the same bytes.
function(quv_install_man_page source component)
  get_filename_component(name "${source}" NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  set(copy "${PROJECT_BINARY_DIR}/man/${name}")
  set(compressed "${copy}.gz")
  add_custom_command(OUTPUT "${compressed}"
                     COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${copy}"
                     COMMAND ${QUV_GZIP} -9nf "${copy}"
                     DEPENDS "${source}"
                     COMMENT "Compressing the manual page ${name}"
                     VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${compressed}")
  install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
          COMPONENT ${component})
endfunction()
