# Warnings, sanitizers and link settings shared by every target; the system
# the sources are chosen for.

# KL_OS: the one way every folder chooses its sources for the system built
# for: the file <name>_${KL_OS}.cpp, or the folder ${KL_OS}/.
if(WIN32)
  set(KL_OS win32)
else()
  set(KL_OS posix)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  if(KL_WERROR)
    add_compile_options(-Werror)
    # GCC 12 at -O3 (Release) warns of overlapping copies inside std::string's
    # own operator+ and insert that cannot happen (-Wrestrict); the warning
    # stays, but does not stop the build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      add_compile_options(-Wno-error=restrict)
    endif()
  endif()
endif()

if(KL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: clang's libFuzzer. Every library and program carries the
# coverage counters of the fuzzer and both sanitizers; the fuzz programs link
# libFuzzer itself (cmake/Fuzz.cmake). The sanitizer runtime is linked into
# the programs only, so the component libraries (loaded by the fuzz program)
# find its functions when they are loaded, not when they are linked.
set(KL_LINK_NO_UNDEFINED -Wl,--no-undefined)
if(KL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KL_FUZZ=ON needs clang's libFuzzer: configure with -DCMAKE_C_COMPILER=clang "
                        "-DCMAKE_CXX_COMPILER=clang++ (install clang and libclang-rt-14-dev)")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]] KL_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT KL_HAVE_LIBFUZZER)
    message(FATAL_ERROR "clang cannot link libFuzzer with the sanitizers: install libclang-rt-14-dev")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(KL_LINK_NO_UNDEFINED)
endif()

if(UNIX AND NOT APPLE)
  # RUNPATH, not RPATH: LD_LIBRARY_PATH must win, so that a test (or a
  # deployment) can put another build of a library that is loaded by name first.
  add_link_options(-Wl,--enable-new-dtags)
endif()
