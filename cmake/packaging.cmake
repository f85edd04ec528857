# Packages. On Linux: a Debian package made by CPack from the install rules,
# so that `cmake --install` and the package hold the same files. In a Windows
# cross build: the target zarn_zip, a zip of zarn.exe, README.txt and
# LICENSE.txt for a sysop who unpacks it beside the board.

if(WIN32)
  # CRLF line ends: the texts are read in Notepad.
  set(ZARN_ZIP_DIR ${CMAKE_BINARY_DIR}/zip)
  set(ZARN_ZIP ${CMAKE_BINARY_DIR}/zarn-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}.zip)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt.in ${ZARN_ZIP_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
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
  # Debian keeps the licence as /usr/share/doc/<package>/copyright.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  file(WRITE ${CMAKE_BINARY_DIR}/copyright
    "zarn ${PROJECT_VERSION}, by Corwin Hale, under the MIT (Expat) licence:\n\n${license_text}")
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(ZARN_PACKAGE_MAINTAINER "Corwin Hale" CACHE STRING "Maintainer field of the Debian package")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zarn)
  set(CPACK_PACKAGE_VENDOR "Corwin Hale")
  set(CPACK_PACKAGE_CONTACT "${ZARN_PACKAGE_MAINTAINER}")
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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A cross build packs for the machine its toolchain builds for; a native
  # build for this one, as dpkg names it.
  if(ZARN_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZARN_DEBIAN_ARCHITECTURE})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: computed from the binary by dpkg-shlibdeps (dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_SOURCE_GENERATOR "")
  include(CPack)
endif()
