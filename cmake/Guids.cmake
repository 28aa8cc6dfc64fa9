# The identifiers of the automation classes, their interfaces and their type
# libraries: the one list that the IDL files (idl/*.idl.in), the components'
# headers (KasixProj.h.in, ListarLib.h.in) and the installer take them from.
#
#   kl_guid_initializer(<variable> <guid>) sets <variable> to the GUID as the
#   headers' initializer: 0xA4E1B584, 0x02ED, 0x40DC, {0xAB, 0x21, ...}.
set(KASIX_CLSID "A4E1B584-02ED-40DC-AB21-27619CE3A49A")
set(KASIX_IID "4AAED257-303C-4A62-8B14-E6F7A4032230")
set(KASIX_LIBID "D9DF046E-ED26-4BDD-AD20-C5112BF38A77")
set(LISTAR_CLSID "DE0D19E8-9E4C-4262-8CCD-D05F324AEACF")
set(LISTAR_IID "2E42C0D8-0561-43BB-BFE8-6B2BFE49AFC6")
set(LISTAR_LIBID "BB6A1E53-1AC5-4111-AF5E-62AE00B2AF5A")

function(kl_guid_initializer variable guid)
  string(REPLACE "-" "" _hex ${guid})
  string(SUBSTRING ${_hex} 0 8 _d1)
  string(SUBSTRING ${_hex} 8 4 _d2)
  string(SUBSTRING ${_hex} 12 4 _d3)
  set(_bytes)
  foreach(i RANGE 16 30 2)
    string(SUBSTRING ${_hex} ${i} 2 _b)
    list(APPEND _bytes "0x${_b}")
  endforeach()
  string(REPLACE ";" ", " _bytes "${_bytes}")
  set(${variable} "0x${_d1}, 0x${_d2}, 0x${_d3}, {${_bytes}}" PARENT_SCOPE)
endfunction()

foreach(_id KASIX_CLSID KASIX_IID KASIX_LIBID LISTAR_CLSID LISTAR_IID LISTAR_LIBID)
  kl_guid_initializer(${_id}_INIT ${${_id}})
endforeach()
