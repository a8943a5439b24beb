# One sanitizer build per build tree, applied to every target, so the engine loaded by the
# tests is instrumented the same way as the tests themselves.
if(QUVCHECKSUM_SANITIZE STREQUAL "address")
  set(_quv_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QUVCHECKSUM_SANITIZE STREQUAL "thread")
  set(_quv_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUVCHECKSUM_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "QUVCHECKSUM_SANITIZE must be none, address or thread")
endif()
# A fuzzing tree (clang): every target carries libFuzzer's coverage and the address and
# undefined-behaviour sanitizers, so the fuzz targets see into the libraries they call. Its
# shared objects take the fuzzer's symbols from the program that loads them, so they are
# linked without --no-undefined there.
if(QUVCHECKSUM_BUILD_FUZZERS)
  list(APPEND _quv_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
endif()
if(_quv_san)
  add_compile_options(${_quv_san})
  add_link_options(${_quv_san})
endif()
