# CPack's pre-build script for the Debian package: turns the install that
# CPack staged under /usr, the same as an install from source, into the
# package's tree. The doc folder gets the package's README, Debian's
# copyright file in place of the LICENSE, and changelog.Debian.gz; the
# lintian overrides go where lintian reads them.
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/${CPACK_ZARN_DOC_DIR})
if(NOT EXISTS ${doc}/README OR NOT EXISTS ${doc}/LICENSE)
  message(FATAL_ERROR "debian-package-tree: no README and LICENSE staged in ${doc}")
endif()
file(REMOVE ${doc}/LICENSE ${doc}/README)
# file(COPY), not file(INSTALL): the staged tree's paths already hold
# CPack's DESTDIR, which file(INSTALL) would put in front once more.
set(read_only OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_ZARN_DEBIAN_DOCS} DESTINATION ${doc} FILE_PERMISSIONS ${read_only})
set(overrides ${usr}/${CPACK_ZARN_DATA_DIR}/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(CHMOD ${usr}/${CPACK_ZARN_DATA_DIR}/lintian ${overrides}
     PERMISSIONS ${read_only} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(COPY_FILE ${CPACK_ZARN_LINTIAN_OVERRIDES} ${overrides}/zarn)
file(CHMOD ${overrides}/zarn PERMISSIONS ${read_only})
