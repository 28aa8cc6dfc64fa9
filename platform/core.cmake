# platform_core: clock, serial-library loader, memory read, settings, default
# code page, regional number formatting, date recognizer. One source file per
# service and backend; the build picks the backend folder.
if(WIN32)
  set(_platform_backend win32)
else()
  set(_platform_backend posix)
endif()

# What is the same everywhere in src/ (the serial-library loader among it,
# whose loading and looking up are the backend's), then one file per service
# from the backend folder.
set(_platform_core_sources ${CMAKE_CURRENT_SOURCE_DIR}/src/number_format.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/src/date.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/src/serial_library.cpp)
foreach(service clock memory settings codepage serial_library regional)
  list(APPEND _platform_core_sources
       ${CMAKE_CURRENT_SOURCE_DIR}/${_platform_backend}/${service}.cpp)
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

# platform_stop: a program's stop requests, for the service. Only POSIX has a
# backend yet: the service is built for POSIX only so far.
if(NOT WIN32)
  add_library(platform_stop STATIC
              ${CMAKE_CURRENT_SOURCE_DIR}/${_platform_backend}/stop_requests.cpp)
  target_include_directories(platform_stop PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  find_package(Threads REQUIRED)
  target_link_libraries(platform_stop PUBLIC Threads::Threads)
endif()
