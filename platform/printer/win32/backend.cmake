# The GDI printer service (Windows): the GDI printers and the ESC/P printers
# of the spooler, the system's printer, GDI and picture libraries.
set(_printer_backend_sources ${CMAKE_CURRENT_LIST_DIR}/gdi_printer.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/escp_spooler.cpp)
set(_printer_backend_libraries winspool gdi32 ole32 oleaut32 uuid)
