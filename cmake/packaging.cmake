# Install layout and packages. `cmake --install` puts the program, its manual page and its bash
# completion under the prefix; `cpack` makes a .deb and a .tar.gz on Linux and a .zip of
# tavorin.exe, the README, the licence and the manual page made for Windows as text, each with CR
# LF line ends, on Windows. Every package takes its version from the project version.

# The manual page is made for the platform built for (its paths, file names and examples): man/
# tavorin.1; every build also makes the Windows page, man/tavorin-windows.1, which the tests check.
if(WIN32)
  set(TAVORIN_MAN_WINDOWS 1)
else()
  set(TAVORIN_MAN_WINDOWS 0)
endif()
configure_file(man/tavorin.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/tavorin.1 @ONLY)
set(TAVORIN_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/tavorin.1)
set(TAVORIN_MAN_WINDOWS 1)
configure_file(man/tavorin.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/tavorin-windows.1 @ONLY)
set(TAVORIN_WINDOWS_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/tavorin-windows.1)

set(TAVORIN_PACKAGE_MAINTAINER "the tavorin developers <tavorin@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME tavorin)
set(CPACK_PACKAGE_VENDOR "the tavorin developers")
set(CPACK_PACKAGE_CONTACT "${TAVORIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compare two directories entry by entry")
set(CPACK_PACKAGE_DESCRIPTION [[
tavorin compares two directories entry by entry and lists, in two columns,
the names found on one side only and the files that differ in size, time
stamp or (with -c) content; with -r it descends into the sub-directories
both sides share. Instead of the listing it can print or run one command
per entry, such as copying every file that differs from one tree into the
other.]])
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Read by cmake/package-staging.cmake while cpack runs.
set(CPACK_TAVORIN_SANITIZE "${TAVORIN_SANITIZE}")
set(CPACK_TAVORIN_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-staging.cmake)

if(WIN32)
  # One folder in the zip: tavorin.exe (its tavorin.cfg goes beside it) and the documents as
  # Windows text, with CR LF line ends: the README as README.txt, the licence, and the manual
  # page made for Windows rendered as plain text by groff on the building machine.
  find_program(TAVORIN_GROFF groff)
  if(TAVORIN_GROFF)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tavorin.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${TAVORIN_GROFF} -DIN=${TAVORIN_MAN_PAGE}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/tavorin.txt -DCRLF=1
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/render-man.cmake
      DEPENDS ${TAVORIN_MAN_PAGE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/render-man.cmake
              ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Rendering the manual page as text")
    add_custom_target(tavorin_manual_text ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tavorin.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavorin.txt DESTINATION .)
  else()
    message(WARNING "groff is not installed: the zip will lack the manual page (tavorin.txt)")
  endif()
  foreach(document README.md:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" names ${document})
    list(GET names 0 source)
    list(GET names 1 target)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${source}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${target}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Writing ${target} with CR LF line ends")
    list(APPEND TAVORIN_WINDOWS_DOCUMENTS ${CMAKE_CURRENT_BINARY_DIR}/${target})
  endforeach()
  add_custom_target(tavorin_windows_documents ALL DEPENDS ${TAVORIN_WINDOWS_DOCUMENTS})
  install(FILES ${TAVORIN_WINDOWS_DOCUMENTS} DESTINATION .)

  install(TARGETS tavorin RUNTIME DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavorin-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  include(GNUInstallDirs)
  install(TARGETS tavorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${TAVORIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completion/tavorin
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" TAVORIN_PLATFORM)
  set(CPACK_PACKAGE_FILE_NAME tavorin-${PROJECT_VERSION}-${TAVORIN_PLATFORM})

  # The .deb: tavorin_<version>_<arch>.deb, its Depends from the libraries the program links
  # (dpkg-shlibdeps, of dpkg-dev); the manual page gzipped and the licence as the copyright
  # file, as Debian policy has them (cmake/package-staging.cmake).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libcrypto is loaded when a digest is first asked for, so dpkg-shlibdeps does not see it: the
  # package that holds the library built against is named here.
  if(OPENSSL_CRYPTO_LIBRARY)
    get_filename_component(TAVORIN_CRYPTO_FILE "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
    execute_process(COMMAND dpkg-query --search "${TAVORIN_CRYPTO_FILE}"
                    OUTPUT_VARIABLE TAVORIN_CRYPTO_OWNER ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(TAVORIN_CRYPTO_OWNER MATCHES "^([^:, ]+)")
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVORIN_PACKAGE_MAINTAINER}")
  # Debian names the licence in the copyright file; an RPM build would take it from here.
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_TAVORIN_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/tavorin.1)
  set(CPACK_TAVORIN_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)

if(TAVORIN_TESTS AND NOT WIN32)
  add_test(NAME man_page
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/man_page_test.sh ${TAVORIN_MAN_PAGE}
                   $<TARGET_FILE:tavorin> ${CMAKE_CURRENT_SOURCE_DIR} ${TAVORIN_WINDOWS_MAN_PAGE})
  add_test(NAME bash_completion
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/completion_test.sh
                   ${CMAKE_CURRENT_SOURCE_DIR}/completion/tavorin)
  add_test(NAME user_install
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/user_install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(man_page bash_completion user_install PROPERTIES SKIP_RETURN_CODE 77)
endif()
