# Builds the bootstrap archive twice from scratch, in time zones far apart, and compares both
# with the archive of the build.
file(SHA256 "${EXPECTED}" _expected)
foreach(_zone IN ITEMS "Pacific/Kiritimati" "America/Adak")
  string(REPLACE "/" "_" _name "${_zone}")
  set(_work "${WORK_DIR}/${_name}")
  file(REMOVE_RECURSE "${_work}")
  file(MAKE_DIRECTORY "${_work}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "TZ=${_zone}" "${CMAKE_COMMAND}" -DJDK=${JDK} -DSOURCE_DIR=${SOURCE_DIR}
            -DWORK_DIR=${_work} -DOUT=${_work}/quillmor-boot.jar -P "${SOURCE_DIR}/bootstrap/build_jar.cmake"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "building the archive in ${_zone} failed")
  endif()
  file(SHA256 "${_work}/quillmor-boot.jar" _got)
  if(NOT _got STREQUAL _expected)
    message(FATAL_ERROR "the archive built in ${_zone} differs from the build's (${_got} vs ${_expected})")
  endif()
endforeach()
