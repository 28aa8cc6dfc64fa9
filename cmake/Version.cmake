# The project's one version (project(VERSION) in the top-level CMakeLists.txt)
# as a header for the programs' --version: target kl_version, header
# kl_version.h with KL_VERSION ("1.2.3"). The shared libraries, the packages
# and the installed CMake and pkg-config files take PROJECT_VERSION directly.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/kl_version.h.in
               ${CMAKE_BINARY_DIR}/generated/kl_version.h @ONLY)
add_library(kl_version INTERFACE)
target_include_directories(kl_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

