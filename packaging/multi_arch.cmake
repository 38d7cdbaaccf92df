# Runs in CPack once the packages are made: writes the Multi-Arch field that
# CPACK_SS4_MULTI_ARCH gives a package (NAME=VALUE) into its control file, after the
# Architecture field, and packs the package again with the same contents.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${CPACK_SS4_DPKG_DEB}" --field "${file}" Package
                  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(value "")
  foreach(entry IN LISTS CPACK_SS4_MULTI_ARCH)
    if(entry MATCHES "^${package}=(.+)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(value STREQUAL "")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/multi-arch/${package}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}/..")
  execute_process(COMMAND "${CPACK_SS4_DPKG_DEB}" --raw-extract "${file}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  # A line break before the first field lets every field be matched alike.
  set(control "\n${control}")
  if(control MATCHES "\nMulti-Arch:")
    message(FATAL_ERROR "${file} has a Multi-Arch field already")
  endif()
  string(REGEX REPLACE "\n(Architecture: [^\n]*\n)" "\n\\1Multi-Arch: ${value}\n" control "${control}")
  if(NOT control MATCHES "\nMulti-Arch: ")
    message(FATAL_ERROR "${file} has no Architecture field")
  endif()
  string(SUBSTRING "${control}" 1 -1 control)
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  # Owned by root and compressed with gzip, as CPack packs them, whoever unpacked them here.
  execute_process(COMMAND "${CPACK_SS4_DPKG_DEB}" --root-owner-group -Zgzip --build "${tree}" "${file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
