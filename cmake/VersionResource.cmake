# Version resources of the Windows builds. kl_version_resource(<target>
# <description>) gives <target> a VERSIONINFO resource made from
# cmake/version.rc.in: file and product version both the project's version
# (project(VERSION ...) in the top-level CMakeLists.txt, missing parts 0),
# the description, the product, company and copyright texts below. windres
# compiles it (CMake's RC language, enabled by the mingw toolchain).
if(NOT WIN32)
  return()
endif()

set(KL_PRODUCT_NAME "Kasix and Listar")
set(KL_COMPANY_NAME "Kasix and Listar developers")
set(KL_COPYRIGHT "Copyright (C) 2026 Kasix and Listar developers")

# The version in the resources' two forms: four numbers (KL_VERSION_COMMA,
# "1,0,0,0") and the text, at least three parts (KL_VERSION_TEXT, "1.0.0"),
# which the installer's product version uses too.
set(_kl_parts)
foreach(c MAJOR MINOR PATCH TWEAK)
  set(_kl_v "${PROJECT_VERSION_${c}}")
  if(_kl_v STREQUAL "")
    set(_kl_v 0)
  endif()
  list(APPEND _kl_parts ${_kl_v})
endforeach()
list(JOIN _kl_parts "," KL_VERSION_COMMA)
list(SUBLIST _kl_parts 0 3 _kl_first3)
list(JOIN _kl_first3 "." KL_VERSION_TEXT)
if(NOT "${PROJECT_VERSION_TWEAK}" STREQUAL "")
  set(KL_VERSION_TEXT "${KL_VERSION_TEXT}.${PROJECT_VERSION_TWEAK}")
endif()

function(kl_version_resource target description)
  set(KL_VR_COMMA ${KL_VERSION_COMMA})
  set(KL_VR_DOTTED ${KL_VERSION_TEXT})
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(KL_VR_FILETYPE VFT_APP)
    set(KL_VR_FILENAME "${name}.exe")
  else()
    set(KL_VR_FILETYPE VFT_DLL)
    set(KL_VR_FILENAME "${name}.dll")
  endif()
  set(KL_VR_NAME ${name})
  set(KL_VR_DESCRIPTION "${description}")
  set(KL_VR_PRODUCT "${KL_PRODUCT_NAME}")
  set(KL_VR_COMPANY "${KL_COMPANY_NAME}")
  set(KL_VR_COPYRIGHT "${KL_COPYRIGHT}")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
