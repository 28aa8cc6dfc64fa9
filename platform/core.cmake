# platform_core: clock, serial-library loader, memory read, settings, default
# code page, regional number formatting, date recognizer. One source file per
# service and backend; the build picks the folder of the system (KL_OS).

# What is the same everywhere in src/ (the serial-library loader among it,
# whose loading and looking up are the backend's), then one file per service
# from the backend folder.
set(_platform_core_sources ${CMAKE_CURRENT_SOURCE_DIR}/src/number_format.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/src/date.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/src/serial_library.cpp)
foreach(service clock memory settings codepage serial_library regional)
  list(APPEND _platform_core_sources
       ${CMAKE_CURRENT_SOURCE_DIR}/${KL_OS}/${service}.cpp)
endforeach()

add_library(platform_core STATIC ${_platform_core_sources})
target_include_directories(platform_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# korvan_headers: the serial library's functions as it declares them.
target_link_libraries(platform_core PRIVATE platform_utf korvan_headers)
if(WIN32)
  target_link_libraries(platform_core PRIVATE platform_wide_text)
else()
  target_link_libraries(platform_core PRIVATE ${CMAKE_DL_LIBS})
endif()

# platform_service: how a long-running program runs (service_host.h: as the
# system's service or in a console) and its stop requests (stop_requests.h).
# On Windows the program also gets the message table of its event-log
# entries (win32/service_messages.mc, compiled by windmc), which its event
# source names as its message file.
add_library(platform_service STATIC
            ${CMAKE_CURRENT_SOURCE_DIR}/src/stop_request.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/${KL_OS}/stop_requests.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/${KL_OS}/service_host.cpp)
target_include_directories(platform_service PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
find_package(Threads REQUIRED)
target_link_libraries(platform_service PUBLIC Threads::Threads)
if(WIN32)
  if(NOT KL_WINDMC)
    message(FATAL_ERROR "windmc (the message compiler) not found: install binutils-mingw-w64")
  endif()
  set(_messages ${CMAKE_CURRENT_BINARY_DIR}/service_messages)
  add_custom_command(
    OUTPUT ${_messages}/service_messages.h ${_messages}/service_messages.rc ${_messages}/MSG00409.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_messages}
    COMMAND ${KL_WINDMC} -h ${_messages} -r ${_messages}
            ${CMAKE_CURRENT_SOURCE_DIR}/win32/service_messages.mc
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/service_messages.mc
    COMMENT "The event log's message table"
    VERBATIM)
  add_custom_target(platform_service_messages DEPENDS ${_messages}/service_messages.h
                                                      ${_messages}/service_messages.rc)
  add_dependencies(platform_service platform_service_messages)
  # The program links the table as a resource of its own (the .rc names the
  # .bin beside it: windres looks there through the include path).
  target_sources(platform_service INTERFACE ${_messages}/service_messages.rc)
  target_include_directories(platform_service PUBLIC ${_messages})
  target_link_libraries(platform_service PRIVATE platform_wide_text advapi32)
endif()
