# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS). CPack
# gives a package with shared libraries in the loader's folders a postinst and
# a postrm that call ldconfig themselves; Debian renews the loader's cache
# through the ldconfig trigger instead (cmake/debian/triggers, which those
# packages carry), so the two scripts are taken out of the packages of the
# public libraries (CPACK_KL_LIBRARY_PACKAGES) and each is made again with dpkg-deb.
foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(_name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" _package ${_name})
  if(NOT _package IN_LIST CPACK_KL_LIBRARY_PACKAGES)
    continue()
  endif()
  set(_tree ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger/${_package})
  file(REMOVE_RECURSE ${_tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger)
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${_tree} RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
  endif()
  file(REMOVE ${_tree}/DEBIAN/postinst ${_tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${_tree} ${deb}
                  OUTPUT_QUIET RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not make ${deb} again")
  endif()
  file(REMOVE_RECURSE ${_tree})
endforeach()
