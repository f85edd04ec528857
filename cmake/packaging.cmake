# Packages. On Linux: a Debian package made by CPack from the install rules,
# so that `cmake --install` and the package hold the same files. In a Windows
# cross build: the target zarn_zip, a zip of zarn.exe, README.txt and
# LICENSE.txt for a sysop who unpacks it beside the board. Each carries a
# README of its own in plain text (cmake/readme-debian.md,
# cmake/readme-windows.md), made at build time with README.md's shared parts.

# zarn_readme_text(<output> <package's README, in cmake/> LF|CRLF)
function(zarn_readme_text output input newline)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${input} -DOUTPUT=${output} -DNEWLINE=${newline}
            -P ${PROJECT_SOURCE_DIR}/cmake/readme-to-text.cmake
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${input} ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/cmake/readme-to-text.cmake
    COMMENT "Plain-text README: ${output}")
endfunction()

if(WIN32)
  # CRLF line ends: the texts are read in Notepad.
  set(ZARN_ZIP_DIR ${CMAKE_BINARY_DIR}/zip)
  set(ZARN_ZIP ${CMAKE_BINARY_DIR}/zarn-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}.zip)
  zarn_readme_text(${ZARN_ZIP_DIR}/README.txt readme-windows.md CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${ZARN_ZIP_DIR}/LICENSE.txt COPYONLY)
  file(READ ${ZARN_ZIP_DIR}/LICENSE.txt license_text)
  string(REPLACE "\n" "\r\n" license_text "${license_text}")
  file(WRITE ${ZARN_ZIP_DIR}/LICENSE.txt "${license_text}")
  if(CMAKE_STRIP)
    set(strip_exe COMMAND ${CMAKE_STRIP} ${ZARN_ZIP_DIR}/zarn.exe)
  endif()
  add_custom_command(OUTPUT ${ZARN_ZIP}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zarn> ${ZARN_ZIP_DIR}/zarn.exe
    ${strip_exe}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${ZARN_ZIP}
    COMMAND ${CMAKE_COMMAND} -E chdir ${ZARN_ZIP_DIR} ${CMAKE_COMMAND} -E tar cf ${ZARN_ZIP} --format=zip zarn.exe README.txt LICENSE.txt
    DEPENDS zarn ${ZARN_ZIP_DIR}/README.txt ${ZARN_ZIP_DIR}/LICENSE.txt
    COMMENT "Packing ${ZARN_ZIP}")
  add_custom_target(zarn_zip DEPENDS ${ZARN_ZIP})
else()
  # The package's version is the changelog's newest entry: upstream version
  # and Debian revision.
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^zarn \\((${PROJECT_VERSION})-([0-9]+)\\) ")
    message(FATAL_ERROR "cmake/changelog.Debian must begin with version ${PROJECT_VERSION}-N, not: ${changelog_top}")
  endif()
  set(ZARN_DEBIAN_REVISION ${CMAKE_MATCH_2})

  # Debian's copyright file: the LICENSE in machine-readable form.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE holder REGEX "^Copyright \\(c\\) ")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" holder "${holder}")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" license_text "${license_text}")
  string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
  string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text " ${license_text}")
  set(ZARN_DEBIAN_MAINTAINER "the ZARN developers <zarn@example.org>" CACHE STRING "Maintainer field of the Debian package")
  file(WRITE ${CMAKE_BINARY_DIR}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: zarn\n"
    "Upstream-Contact: ${ZARN_DEBIAN_MAINTAINER}\n\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n\n"
    "License: Expat\n"
    "${license_text}\n")
  # The package's README and changelog, the changelog compressed as Debian
  # keeps it (-n: no time stamp, so the bytes change only when the text does).
  set(doc_dir ${CMAKE_BINARY_DIR}/package-doc)
  add_custom_command(OUTPUT ${doc_dir}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian > ${doc_dir}/changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)
  zarn_readme_text(${doc_dir}/README readme-debian.md LF)
  # The from-source install's README, which names that install's paths.
  zarn_readme_text(${CMAKE_BINARY_DIR}/source-doc/README readme-source.md LF)
  add_custom_target(zarn_package_doc ALL
    DEPENDS ${doc_dir}/changelog.Debian.gz ${doc_dir}/README ${CMAKE_BINARY_DIR}/source-doc/README)

  # What `cmake --install` puts in the doc folder: the README, with the
  # prefix given to the install in place of /usr/local, the licence and the
  # nightly run's crontab and systemd units, which the README names.
  install(CODE "
    file(READ \"${CMAKE_BINARY_DIR}/source-doc/README\" text)
    string(REPLACE /usr/local \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/source-doc/installed/README\" \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/source-doc/installed/README\")")
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/cron/crontab ${PROJECT_SOURCE_DIR}/examples/cron/zarn.service
                ${PROJECT_SOURCE_DIR}/examples/cron/zarn.timer
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The package is that install under /usr, turned into a Debian package's
  # tree before it is packed (cmake/debian-package-tree.cmake): Debian's
  # README, copyright and changelog, and the lintian overrides, which have
  # no place in an install from source.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-package-tree.cmake)
  set(CPACK_ZARN_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_ZARN_DATA_DIR ${CMAKE_INSTALL_DATADIR})
  set(CPACK_ZARN_DEBIAN_DOCS ${CMAKE_BINARY_DIR}/copyright ${doc_dir}/changelog.Debian.gz ${doc_dir}/README)
  set(CPACK_ZARN_LINTIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zarn)
  set(CPACK_PACKAGE_VENDOR "the ZARN developers")
  set(CPACK_PACKAGE_CONTACT "${ZARN_DEBIAN_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mark a message base's mail to flagged users as received")
  set(CPACK_PACKAGE_DESCRIPTION [[
zarn is run by the operator (sysop) of a bulletin-board system in the
board's directory. It reads the user file and collects every user who
carries one chosen user flag, then marks as received each message in the
boards listed in ZARN.DAT that is addressed to one of them, by setting bit
10h of the attribute byte of the message header in MSGHDR.BBS. Nothing else
in the message base or the user file changes. Each run carries on where the
previous one stopped: the number of the last message header examined is
kept in ZARN.IDX.]])
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZARN_DEBIAN_REVISION})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A cross build packs for the machine its toolchain builds for; a native
  # build for this one, as dpkg names it.
  if(ZARN_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZARN_DEBIAN_ARCHITECTURE})
  elseif(CMAKE_CROSSCOMPILING)
    return()  # a cross build for the tests only (s390x) makes no package
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: computed from the binary by dpkg-shlibdeps (dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_SOURCE_GENERATOR "")
  include(CPack)
endif()
