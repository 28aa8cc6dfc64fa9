# Debian packages with CPack: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (tests/packaging/deb_test.sh does it all).
#   kasix           the runtime: automation runtime, native C++ libraries, the
#                   components with the serial library, regsvr; its maintainer
#                   scripts register the components in the system registry on
#                   install and unregister them on removal
#   kasix-dev       headers, the CMake package, pkg-config files, type-library
#                   sources, the example hosts' sources
#   kasix-emulator  the fiscal printer emulator
#   kasix-service   the HTTP service (when it is built)
# The dependencies on Debian's libraries come from dpkg-shlibdeps.
if(WIN32 OR NOT DEFINED KL_COMPONENT_LIBDIR)
  return()
endif()

set(KL_MAINTAINER "Kasix developers <kasix@lists.kasix.example.org>")
string(TIMESTAMP KL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kasix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fiscal-printer and draft-printing components")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev emulator)
if(TARGET kasix-service)
  list(APPEND CPACK_COMPONENTS_ALL service)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR}/kasix)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME kasix)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Fiscal-printer and draft-printing automation components
 Kasix drives fiscal cash-register printers on a serial port (receipts,
 payments, reports); Listar prints draft documents on ordinary printers.
 Both are in-process automation components for point-of-sale and invoicing
 programs, with the automation runtime, the serial library and the
 registration command regsvr. Installing registers both components in the
 system registry.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME kasix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Fiscal-printer and draft-printing components (development files)
 Headers of the native C++ interfaces of Kasix and Listar, of the serial
 library and of the automation runtime, with the CMake package
 (find_package(Kasix)), the pkg-config files, the type libraries' sources
 and the example hosts' sources.")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME kasix-emulator)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION misc)
set(CPACK_COMPONENT_EMULATOR_DESCRIPTION
    "Fiscal printer emulator for the Kasix driver
 fiscal-emulator behaves as a fiscal printer on a pseudo-terminal, with its
 fiscal memory in SQLite and its paper roll in a file, so that hosts and the
 driver can be tried and tested without the hardware.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kasix-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVICE_DEPENDS runtime)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "Local HTTP and JSON service over the Kasix fiscal-printer driver
 kasix-service lets web-based and other point-of-sale programs print fiscal
 receipts and reports over HTTP and JSON on the local machine, with one queue
 per printer and a journal of the receipts.")

# The maintainer scripts of the runtime, with this build's paths.
set(KL_FULL_COMPONENT_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}/kasix)
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in
                 ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
# The public shared libraries: the loader's cache is renewed (triggers).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm
    ${CMAKE_BINARY_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's copyright and changelog in /usr/share/doc/<package>.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} _upper)
  set(KL_PACKAGE ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  set(_dir ${CMAKE_BINARY_DIR}/debian/${KL_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_dir}/copyright COPYONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_dir}/changelog @ONLY)
  kl_gzip(${_dir}/changelog)
  install(FILES ${_dir}/copyright ${_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KL_PACKAGE} COMPONENT ${component})
endforeach()

include(CPack)
