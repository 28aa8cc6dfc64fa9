# kasix_core: the driver's class, split by concern, as a static library with
# position-independent code (linked into the automation server libKasix.so
# and into the tests).
add_library(kasix_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/KomModul.cpp         # IzvrsiKomanda, ProcitajString
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Kanal.cpp            # fields, SledenBroj, PratiKomanda, channel methods
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Dnevnik.cpp          # the lines of the support log, code meanings
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Dijagnostika.cpp     # status request and translation
  ${CMAKE_CURRENT_SOURCE_DIR}/src/StatusPoraki.cpp     # the status-message table
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Polinja.cpp          # field formatting, LNStr
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Smetki.cpp           # receipts, cash entry
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Redovi.cpp           # sale lines
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Plakanje.cpp         # payments
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Naslov.cpp           # header text
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DnevniIzvestai.cpp   # daily reports
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Casovnik.cpp         # printer clock
  ${CMAKE_CURRENT_SOURCE_DIR}/src/FiskalnaMemorija.cpp # fiscal-memory reports
)
target_include_directories(kasix_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kasix_core PUBLIC platform_core kasix_common kasix_log
                                 PRIVATE korvan_headers)
set_target_properties(kasix_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# kasix_log: the support log of both components (KASIX_LOG): line texts, the
# size-bounded log file, the settings. Linked by kasix_core and listar_core.
add_library(kasix_log STATIC ${CMAKE_CURRENT_SOURCE_DIR}/log/src/format.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/log/src/file_sink.cpp)
target_include_directories(kasix_log PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/log/include)
target_link_libraries(kasix_log PUBLIC platform_core PRIVATE korvan_headers platform_utf)
set_target_properties(kasix_log PROPERTIES POSITION_INDEPENDENT_CODE ON)
