# The project's one version (project(VERSION) in the top-level CMakeLists.txt)
# as a header for the programs' --version: target kl_version, header
# kl_version.h with KL_VERSION ("1.2.3"). The shared libraries, the packages
# and the installed CMake and pkg-config files take PROJECT_VERSION directly.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/kl_version.h.in
               ${CMAKE_BINARY_DIR}/generated/kl_version.h @ONLY)
add_library(kl_version INTERFACE)
target_include_directories(kl_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# Windows: the version resource of a DLL (what Explorer's properties and
# GetFileVersionInfo show), from the same version.
function(kl_windows_version_resource target description)
  set(KL_FILE_DESCRIPTION "${description}")
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  set(KL_FILE_NAME "${_name}.dll")
  set(KL_VERSION_MINOR 0)
  set(KL_VERSION_PATCH 0)
  if(PROJECT_VERSION_MINOR)
    set(KL_VERSION_MINOR ${PROJECT_VERSION_MINOR})
  endif()
  if(PROJECT_VERSION_PATCH)
    set(KL_VERSION_PATCH ${PROJECT_VERSION_PATCH})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/version.rc.in
                 ${CMAKE_BINARY_DIR}/generated/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
endfunction()
