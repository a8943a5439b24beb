# Debian packages of the six install components (QuvInstall.cmake), made by CPack's DEB
# generator in a build configured for /usr (./package.sh):
#   libquvchecksum2      library   the library (its SONAME) and its GObject class's library:
#                                  GLib, GObject, GIO, zlib, ISA-L, no GTK
#   gir1.2-quv-2.7       introspection  the typelib of the GObject class (Debian's naming:
#                                  gir1.2-NAMESPACE-VERSION, section introspection)
#   quvchecksum-about    about     the About module, all the GTK there is; the library
#                                  suggests it, the demo depends on it
#   libquvchecksum-dev   development
#   quvchecksum          command
#   quvchecksum-demo     demo
# Run-time dependencies come from dpkg-shlibdeps; the packages built on the library depend on
# its exact version.
set(QUV_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
set(QUVCHECKSUM_PACKAGE_MAINTAINER "QUV Software <packages@quvsoftware.example>"
    CACHE STRING "Maintainer field of the Debian packages")

set(quv_library_package "libquvchecksum${PROJECT_VERSION_MAJOR}")
set(quv_packages
    ${QUV_COMPONENT_LIBRARY} ${quv_library_package} libs
    ${QUV_COMPONENT_ABOUT} ${QUV_ABOUT_PACKAGE} libs
    ${QUV_COMPONENT_DEVELOPMENT} libquvchecksum-dev libdevel
    ${QUV_COMPONENT_COMMAND} quvchecksum utils
    ${QUV_COMPONENT_DEMO} quvchecksum-demo x11)
if(QUVCHECKSUM_BUILD_INTROSPECTION)
  list(APPEND quv_packages ${QUV_COMPONENT_INTROSPECTION} gir1.2-quv-2.7 introspection)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quvchecksum)
set(CPACK_PACKAGE_VENDOR "QUV Software")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUVCHECKSUM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE quvchecksum)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# Dependencies: dpkg-shlibdeps for the programs, which find libquvchecksum.so.2 in this build;
# for the library package, the project config file below runs it over the engine as well.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/control")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Hosts include glib.h (and gio/gio.h) and call pkg-config through quvchecksum.pc,
# quvchecksum-gobject.pc or the CMake package.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libglib2.0-dev, pkg-config")
# The typelib holds no ELF file for dpkg-shlibdeps to read: it needs the GObject and GIO
# typelibs it names (gir1.2-glib-2.0), and the library it binds (the component's dependency).
set(CPACK_DEBIAN_INTROSPECTION_PACKAGE_DEPENDS "gir1.2-glib-2.0")
# A shlibs file for the library (libquvchecksum 2 libquvchecksum2 (>= VERSION)), and
# ld.so.cache updated by dpkg's ldconfig trigger. Naming postinst and postrm in the control
# files keeps CPack from writing its own, which would call ldconfig a second time; there are
# no such files, so the package has none.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    "${QUV_DEBIAN_DIR}/triggers;${QUV_DEBIAN_DIR}/no-maintainer-script/postinst;${QUV_DEBIAN_DIR}/no-maintainer-script/postrm")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The About module lies in the linker's folder too, with a SONAME: the same trigger.
set(CPACK_DEBIAN_ABOUT_PACKAGE_CONTROL_EXTRA "${CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA}")
set(CPACK_DEBIAN_ABOUT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The About screens are a package of their own, so that the library and the command pull in
# no GTK: the library and the command only suggest it (the control names it when it is
# missing), the demo window needs it.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SUGGESTS "${QUV_ABOUT_PACKAGE}")
set(CPACK_DEBIAN_COMMAND_PACKAGE_SUGGESTS "${QUV_ABOUT_PACKAGE}")

set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [[
checksums of texts and files for host programs (library)
The QUVChecksum control computes Adler-32, CRC-32, MD5, MD5_32, SHA-1,
SHA-256 and QUV32 checksums of texts and files, while the caller waits or
as a background job with progress, pause, resume and cancel, whose events
come on the host's GLib main context. It carries its checksum engine inside
itself and deploys it to a private folder of the user on first use.

This package holds the shared library, which needs no graphical toolkit,
and the library of its GObject class QUVChecksum for GObject hosts. Its
About screens are in the package quvchecksum-about.]])
set(CPACK_DEBIAN_INTROSPECTION_DESCRIPTION [[
checksums of texts and files for host programs (introspection data)
The QUVChecksum control computes Adler-32, CRC-32, MD5, MD5_32, SHA-1,
SHA-256 and QUV32 checksums of texts and files, while the caller waits, as
a background job with progress signals, or asynchronously on a worker
thread.

This package holds the GObject introspection data of its GObject class,
QUV.Checksum, for Python (PyGObject), JavaScript (GJS) and GtkBuilder
UI files.]])
set(CPACK_DEBIAN_ABOUT_DESCRIPTION [[
checksums of texts and files for host programs (About screens)
The QUVChecksum control computes Adler-32, CRC-32, MD5, MD5_32, SHA-1,
SHA-256 and QUV32 checksums of texts and files for host programs.

This package holds the control's About screens and its message box window,
a GTK 3 module that the library loads when a host first shows them. Without
it, the control's About says which package to install, and its messages go
to standard error.]])
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [[
checksums of texts and files for host programs (development files)
The QUVChecksum control computes Adler-32, CRC-32, MD5, MD5_32, SHA-1,
SHA-256 and QUV32 checksums of texts and files, while the caller waits or
as a background job with progress, pause, resume and cancel, whose events
come on the host's GLib main context.

This package holds what a host is built with: the C++ and C headers, the
pkg-config files quvchecksum.pc and quvchecksum-gobject.pc, the CMake package
QUVChecksum, the interface description with its dispatch numbers, the
GObject introspection file QUV-2.7.gir, and the guide with example hosts
in C, C++, Python and JavaScript.]])
set(CPACK_DEBIAN_COMMAND_DESCRIPTION [[
print or check checksums with the QUVChecksum control
quvchecksum prints or checks checksums of files in the manner of sha256sum,
with Adler-32, CRC-32, SHA-256, SHA-1, MD5, MD5_32 or QUV32; its lines and
those of sha256sum, sha1sum and md5sum check each other. On a terminal,
large files run as a background job with a progress bar.]])
set(CPACK_DEBIAN_DEMO_DESCRIPTION [[
demo programs of the QUVChecksum control (GTK 3)
quvchecksum-demo is a window that hosts the QUVChecksum control as a form
would: a file and a text, the seven algorithms, checksums while the window
waits or as a background job with pause, resume and cancel, a progress bar
and a log of every call and event. quvchecksum-about-demo shows the
control's About screens and its message box. Glade's catalog of the control
puts QUVChecksum in the palette of the Glade interface designer.]])

include(CPackComponent)
while(quv_packages)
  list(POP_FRONT quv_packages component package section)
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  if(component STREQUAL QUV_COMPONENT_LIBRARY)
    cpack_add_component(${component})
  elseif(component STREQUAL QUV_COMPONENT_DEMO)
    cpack_add_component(${component} DEPENDS ${QUV_COMPONENT_LIBRARY} ${QUV_COMPONENT_ABOUT})
  elseif(component STREQUAL QUV_COMPONENT_DEVELOPMENT AND QUVCHECKSUM_BUILD_INTROSPECTION)
    # The GIR includes the typelib's namespace: Debian's -dev packages depend on their gir1.2.
    cpack_add_component(${component} DEPENDS ${QUV_COMPONENT_LIBRARY} ${QUV_COMPONENT_INTROSPECTION})
  else()
    cpack_add_component(${component} DEPENDS ${QUV_COMPONENT_LIBRARY})
  endif()
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  # Debian's copyright and changelog for each package; only when the component is installed
  # on its own (as cpack does), not in a plain cmake --install.
  install(FILES "${QUV_DEBIAN_DIR}/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

# What lintian reports about the About package on purpose, with the reasons.
install(FILES "${QUV_DEBIAN_DIR}/about.lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME ${QUV_ABOUT_PACKAGE}
        COMPONENT ${QUV_COMPONENT_ABOUT} EXCLUDE_FROM_ALL)

add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
                   COMMAND ${CMAKE_COMMAND} -E copy "${QUV_DEBIAN_DIR}/changelog"
                           "${PROJECT_BINARY_DIR}/debian/changelog"
                   COMMAND ${QUV_GZIP} -9nf "${PROJECT_BINARY_DIR}/debian/changelog"
                   DEPENDS "${QUV_DEBIAN_DIR}/changelog"
                   COMMENT "Compressing the Debian changelog"
                   VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.gz")

configure_file("${QUV_DEBIAN_DIR}/cpack_project_config.cmake.in"
               "${PROJECT_BINARY_DIR}/debian/cpack_project_config.cmake.in" @ONLY)
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/debian/cpack_project_config.cmake"
     INPUT "${PROJECT_BINARY_DIR}/debian/cpack_project_config.cmake.in")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/debian/cpack_project_config.cmake")

include(CPack)
