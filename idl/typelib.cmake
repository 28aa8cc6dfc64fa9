# Type libraries for the Windows builds. kl_embed_typelib(<target> <name>)
# compiles idl/<name>.idl with widl into <name>.tlb, embeds it in <target> as
# resource TYPELIB 1 (what LoadTypeLib(<dll path>) and RegisterTypeLib read),
# and generates the C/C++ header <name>_h.h and the identifiers <name>_i.c for
# clients in <build>/idl (target include directory of kl_typelib_<name>).
#
# widl comes with mingw-w64-tools; the imported oaidl.idl with libwine-dev;
# stdole2.tlb with libwine (of the target's architecture).
if(NOT WIN32)
  return()
endif()

set(KL_IDL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KL_IDL_INCLUDE /usr/include/wine/wine/windows CACHE PATH "Folder of oaidl.idl (libwine-dev)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_kl_widl_arch --win64)
  set(_kl_stdole /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(_kl_widl_arch --win32)
  set(_kl_stdole /usr/lib/i386-linux-gnu/wine/i386-windows)
endif()
set(KL_IDL_STDOLE_DIR ${_kl_stdole} CACHE PATH "Folder of stdole2.tlb (wine)")
if(NOT EXISTS ${KL_IDL_INCLUDE}/oaidl.idl)
  message(FATAL_ERROR "oaidl.idl not found in ${KL_IDL_INCLUDE}: install libwine-dev")
endif()
if(NOT EXISTS ${KL_IDL_STDOLE_DIR}/stdole2.tlb)
  message(FATAL_ERROR "stdole2.tlb not found in ${KL_IDL_STDOLE_DIR}: install libwine "
                      "(64-bit) or libwine:i386 (32-bit)")
endif()

function(kl_typelib name)
  if(TARGET kl_typelib_${name})
    return()
  endif()
  kl_require_program(KL_WIDL mingw-w64-tools ${KL_MINGW_TRIPLET}-widl widl)
  set(out ${CMAKE_BINARY_DIR}/idl)
  file(MAKE_DIRECTORY ${out})
  # The IDL with its identifiers from the one list (cmake/Guids.cmake).
  set(idl ${out}/${name}.idl)
  configure_file(${KL_IDL_DIR}/${name}.idl.in ${idl} @ONLY)
  set(common -I${KL_IDL_INCLUDE} -L${KL_IDL_STDOLE_DIR} ${_kl_widl_arch})
  add_custom_command(
    OUTPUT ${out}/${name}.tlb
    COMMAND ${KL_WIDL} ${common} -t -o ${out}/${name}.tlb ${idl}
    DEPENDS ${idl}
    COMMENT "Type library ${name}.tlb"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/${name}_h.h ${out}/${name}_i.c
    COMMAND ${KL_WIDL} ${common} -h -o ${out}/${name}_h.h ${idl}
    COMMAND ${KL_WIDL} ${common} -u -o ${out}/${name}_i.c ${idl}
    DEPENDS ${idl}
    COMMENT "Header and identifiers of ${name}"
    VERBATIM)
  file(WRITE ${out}/${name}_tlb.rc "1 TYPELIB \"${out}/${name}.tlb\"\n")
  add_custom_target(kl_typelib_${name}_files
                    DEPENDS ${out}/${name}.tlb ${out}/${name}_h.h ${out}/${name}_i.c)
  # Clients: the header and the identifiers (CLSID_<coclass>, IID__<interface>).
  add_library(kl_typelib_${name} STATIC ${out}/${name}_i.c)
  add_dependencies(kl_typelib_${name} kl_typelib_${name}_files)
  target_include_directories(kl_typelib_${name} PUBLIC ${out})
  target_link_libraries(kl_typelib_${name} PUBLIC ole32 oleaut32 uuid)
endfunction()

function(kl_embed_typelib target name)
  kl_typelib(${name})
  set(out ${CMAKE_BINARY_DIR}/idl)
  target_sources(${target} PRIVATE ${out}/${name}_tlb.rc)
  set_source_files_properties(${out}/${name}_tlb.rc PROPERTIES OBJECT_DEPENDS ${out}/${name}.tlb)
  target_include_directories(${target} PRIVATE ${out})
  add_dependencies(${target} kl_typelib_${name}_files)
endfunction()

# A component DLL for Windows: <name>.dll (no "lib" prefix) with the type
# library <typelib> embedded and the four Dll* functions exported undecorated.
function(kl_windows_com_server target typelib)
  kl_embed_typelib(${target} ${typelib})
  target_sources(${target} PRIVATE ${KL_IDL_DIR}/com_server.def)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
endfunction()
