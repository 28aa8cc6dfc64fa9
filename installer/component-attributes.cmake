# Sets attribute bits of components in a built MSI, which wixl cannot write
# (it has no Permanent or NeverOverwrite): the Component table is exported
# with msidump, the bits are added to the named rows, and the table is put
# back with msibuild (package msitools).
#   cmake -DMSI=<file> -DCOMPONENTS=<id;id...> -DBITS=<number> -DMSIDUMP=<path>
#         -DMSIBUILD=<path> -DWORK=<folder> -P component-attributes.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${MSIDUMP} -t ${MSI} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/Component.idt)
  message(FATAL_ERROR "msidump could not export the Component table of ${MSI}")
endif()
file(READ ${WORK}/Component.idt table)
foreach(component ${COMPONENTS})
  # Component, ComponentId, Directory_, Attributes, ...: tab-separated.
  string(REGEX MATCH "\n${component}\t[^\t]*\t[^\t]*\t([0-9]+)\t" row "${table}")
  if(NOT row)
    message(FATAL_ERROR "${MSI} has no component ${component}")
  endif()
  math(EXPR attributes "${CMAKE_MATCH_1} | ${BITS}")
  string(REGEX REPLACE "\t[0-9]+\t$" "\t${attributes}\t" changed "${row}")
  string(REPLACE "${row}" "${changed}" table "${table}")
endforeach()
file(WRITE ${WORK}/Component.idt "${table}")
execute_process(COMMAND ${MSIBUILD} ${MSI} -i ${WORK}/Component.idt RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msibuild could not put the Component table back into ${MSI}")
endif()
file(REMOVE_RECURSE ${WORK})
