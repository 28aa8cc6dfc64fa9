# Fuzz targets: a source file with LLVMFuzzerTestOneInput (and, if it needs
# one, LLVMFuzzerInitialize) and a stored seed corpus.
#
#   kl_fuzz_target(<name> SOURCES <files...> LIBRARIES <targets...> CORPUS <folder>
#                  [DEFINITIONS <compile definitions...>] [DEPENDS <targets...>]
#                  [ENVIRONMENT <VAR=value...>])
#
# gives, in a build with tests,
#   <name>_replay  the target over every file of the corpus, without libFuzzer
#                  (fuzz/replay_main.cpp), as the test <name>_corpus;
# and in the fuzz build (-DKL_FUZZ=ON, clang),
#   <name>_fuzz    the libFuzzer program, and the test fuzz.<name> (label
#                  "fuzz") that runs it for KL_FUZZ_SECONDS on a copy of the
#                  corpus (fuzz/run.sh) and fails on a crash, a leak, a
#                  sanitizer report or an input slower than KL_FUZZ_INPUT_TIMEOUT.
# The target fuzz_programs builds every <name>_fuzz.
set(KL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in its fuzz.<name> test")
set(KL_FUZZ_INPUT_TIMEOUT 10 CACHE STRING "Seconds one fuzz input may take")
set(KL_FUZZ_RUN ${CMAKE_CURRENT_LIST_DIR}/../fuzz/run.sh)
set(KL_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../fuzz/replay_main.cpp)
if(KL_FUZZ)
  add_custom_target(fuzz_programs)
endif()

function(kl_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CORPUS" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;ENVIRONMENT")
  if(NOT arg_SOURCES OR NOT arg_CORPUS)
    message(FATAL_ERROR "kl_fuzz_target(${name}): SOURCES and CORPUS are needed")
  endif()
  if(BUILD_TESTING)
    add_executable(${name}_replay ${KL_FUZZ_REPLAY_MAIN} ${arg_SOURCES})
    target_link_libraries(${name}_replay PRIVATE ${arg_LIBRARIES})
    target_compile_definitions(${name}_replay PRIVATE ${arg_DEFINITIONS})
    if(arg_DEPENDS)
      add_dependencies(${name}_replay ${arg_DEPENDS})
    endif()
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${arg_CORPUS})
    if(arg_ENVIRONMENT)
      set_tests_properties(${name}_corpus PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
  endif()
  if(KL_FUZZ)
    add_executable(${name}_fuzz ${arg_SOURCES})
    target_link_libraries(${name}_fuzz PRIVATE ${arg_LIBRARIES})
    target_compile_definitions(${name}_fuzz PRIVATE ${arg_DEFINITIONS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    if(arg_DEPENDS)
      add_dependencies(${name}_fuzz ${arg_DEPENDS})
    endif()
    add_dependencies(fuzz_programs ${name}_fuzz)
    add_test(NAME fuzz.${name}
             COMMAND bash ${KL_FUZZ_RUN} $<TARGET_FILE:${name}_fuzz> ${arg_CORPUS}
                     ${KL_FUZZ_SECONDS} ${KL_FUZZ_INPUT_TIMEOUT}
                     ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
    math(EXPR _timeout "${KL_FUZZ_SECONDS} + 120")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${_timeout}
                                                 ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
endfunction()
