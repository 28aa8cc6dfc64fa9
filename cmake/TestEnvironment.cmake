# kl_test_environment(<target> <VAR=value>...): the environment of every test
# that gtest_discover_tests found in <target>. Call it after
# gtest_discover_tests(<target> ...), in the same folder.
#
# gtest_discover_tests(... PROPERTIES ENVIRONMENT "A=1;B=2") keeps only the
# first variable (CMake 3.25 flattens its PROPERTIES into one list, so B=2
# and every property after it are read as names and values); this sets the
# whole list on the discovered tests instead, from a file CTest reads after
# the discovery's own.
function(kl_test_environment target)
  if(NOT ARGN)
    message(FATAL_ERROR "kl_test_environment(${target}): no variables")
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(GENERATE OUTPUT ${_file}
       CONTENT "if(NOT DEFINED ${target}_TESTS)
  message(FATAL_ERROR \"no tests discovered in ${target}\")
endif()
set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${ARGN}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
