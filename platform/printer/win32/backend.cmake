# The GDI printer service (Windows): one source file, the system's printer,
# GDI and picture libraries.
set(_printer_backend_sources ${CMAKE_CURRENT_LIST_DIR}/gdi_printer.cpp)
set(_printer_backend_libraries winspool gdi32 ole32 oleaut32 uuid)
