# kasix_core: the driver's class, split by concern, as a static library with
# position-independent code (linked into the automation server libKasix.so
# and into the tests).
add_library(kasix_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/KomModul.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Kanal.cpp
)
foreach(part Dijagnostika StatusPoraki Polinja Smetki Redovi Plakanje Naslov DnevniIzvestai
             Casovnik FiskalnaMemorija)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/${part}.cpp)
    target_sources(kasix_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/${part}.cpp)
  endif()
endforeach()
target_include_directories(kasix_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kasix_core PUBLIC platform_core kasix_common)
set_target_properties(kasix_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
