# The one way to add a googletest program:
#
#   kl_add_gtest(<target> SOURCES <files...>
#                [LIBRARIES <targets...>] [NO_MAIN]
#                [INCLUDES <folders...>] [DEFINITIONS <definitions...>]
#                [DEPENDS <targets...>]
#                [PREFIX <prefix>] [LABELS <labels...>]
#                [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>] [SERIAL]
#                [FILTER <googletest filter>])
#
# builds <target> from SOURCES, linked with LIBRARIES and googletest's main
# (NO_MAIN: the sources have their own, only googletest is linked), and
# registers every test in it with CTest, found when the tests run
# (DISCOVERY_MODE PRE_TEST, so a program that cannot start yet at build time
# is still listed). Each test is named <prefix><Suite>.<Case>, the prefix being
# the folder's name and a point unless PREFIX says otherwise, and carries:
#   LABELS       the folder's name, then LABELS
#   ENVIRONMENT  LC_ALL=C, then ENVIRONMENT (so the machine's own settings
#                cannot change the results)
#   TIMEOUT      when given (else the runner's --timeout)
#   RUN_SERIAL   with SERIAL (cases that share a folder or a port).
# FILTER registers only the cases it matches ("Suite.*"), for a program whose
# suites need different environments: one kl_add_gtest a suite.
#
# The properties are set from a file CTest reads after the discovery's own:
# gtest_discover_tests(... PROPERTIES ENVIRONMENT "A=1;B=2") keeps only the
# first variable (CMake 3.25 flattens its PROPERTIES into one list, so B=2 and
# every property after it are read as names and values).
function(kl_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_MAIN;SERIAL" "PREFIX;TIMEOUT;FILTER"
                        "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS;LABELS;ENVIRONMENT")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "kl_add_gtest(${target}): no SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kl_add_gtest(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${_folder}.")
  endif()

  add_executable(${target} ${arg_SOURCES})
  if(arg_NO_MAIN)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  endif()
  if(arg_INCLUDES)
    target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  set(_filter)
  if(arg_FILTER)
    set(_filter TEST_FILTER ${arg_FILTER})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 ${_filter})

  set(_properties "LABELS \"${_folder};${arg_LABELS}\"")
  string(APPEND _properties " ENVIRONMENT \"LC_ALL=C;${arg_ENVIRONMENT}\"")
  if(arg_TIMEOUT)
    string(APPEND _properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  if(arg_SERIAL)
    string(APPEND _properties " RUN_SERIAL ON")
  endif()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(GENERATE OUTPUT ${_file}
       CONTENT "if(NOT DEFINED ${target}_TESTS)
  message(FATAL_ERROR \"no tests discovered in ${target}\")
endif()
set_tests_properties(\${${target}_TESTS} PROPERTIES ${_properties})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
