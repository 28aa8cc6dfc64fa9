# kasix_core: the driver's class, split by concern, as a static library
# (linked into the automation server libKasix.so, the native library and the
# tests; every object of the build is position-independent).
add_library(kasix_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/KomModul.cpp         # IzvrsiKomanda, ProcitajString
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Kanal.cpp            # fields, SledenBroj, PratiKomanda, channel methods
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Dnevnik.cpp          # the lines of the support log, code meanings
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Dijagnostika.cpp     # status request and translation
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Polinja.cpp          # field formatting, LNStr
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Tekst.cpp            # field cutting, the number reader
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Smetki.cpp           # receipts, cash entry
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Redovi.cpp           # sale lines
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Plakanje.cpp         # payments
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Naslov.cpp           # header text
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DnevniIzvestai.cpp   # daily reports
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Casovnik.cpp         # printer clock
  ${CMAKE_CURRENT_SOURCE_DIR}/src/FiskalnaMemorija.cpp # fiscal-memory reports
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Naredbi.cpp          # the command texts
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Odgovori.cpp         # the answers, decoded
  ${CMAKE_CURRENT_SOURCE_DIR}/src/decimal.cpp          # exact decimals
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Printer.cpp          # the typed native layer
)
target_include_directories(kasix_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kasix_core PUBLIC platform_core codepage support_log
                                 PRIVATE korvan_headers platform_utf)

# kasix_internals: the driver's own headers (src/), for its white-box tests.
add_library(kasix_internals INTERFACE)
target_include_directories(kasix_internals INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(kasix_internals INTERFACE kasix_core)

# kasix_protocol: what the printers and the driver agree on
# (kasix/protocol.h: the status bytes' layout, the bounds of the fields),
# header-only, shared with the emulator.
add_library(kasix_protocol INTERFACE)
target_include_directories(kasix_protocol INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
