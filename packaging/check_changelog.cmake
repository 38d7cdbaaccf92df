# Runs in CPack before the package is made: the newest changelog entry must be the
# version being packaged, or the package would describe another release.
file(STRINGS "${CPACK_SS4_CHANGELOG}" first LIMIT_COUNT 1)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT first MATCHES "^ss4view \\(${version}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${first}\": add an entry for ${version}")
endif()
