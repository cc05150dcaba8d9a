# Run by cpack once the files of a package are staged, before the package is made: refuses a
# sanitizer build, and gives the .deb what Debian policy asks of its files (a gzipped manual page;
# the licence as /usr/share/doc/tavorin/copyright, in the machine-readable format; a changelog).

if(CPACK_TAVORIN_SANITIZE)
  message(FATAL_ERROR "This build has the sanitizers on (TAVORIN_SANITIZE). Package a build "
                      "configured with -DTAVORIN_SANITIZE=OFF, such as tools/package.sh makes.")
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# Compresses a staged file as Debian wants it: gzip -9, without name or time stamp.
function(gzip_staged file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file} (${status})")
  endif()
endfunction()

gzip_staged("${root}/${CPACK_TAVORIN_MAN_PAGE}")

# The changelog of a native package: one entry for this version, dated when the package is made
# (or at SOURCE_DATE_EPOCH, for a reproducible build).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${root}/${CPACK_TAVORIN_DOCDIR}/changelog"
"tavorin (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
gzip_staged("${root}/${CPACK_TAVORIN_DOCDIR}/changelog")

file(READ "${CPACK_TAVORIN_LICENSE}" license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" line "${license}")
set(holder "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" start)
if(holder STREQUAL "" OR start LESS 0)
  message(FATAL_ERROR "${CPACK_TAVORIN_LICENSE} is not the MIT licence text this script expects")
endif()
string(SUBSTRING "${license}" ${start} -1 terms)
string(STRIP "${terms}" terms)
# Each line of the licence text indented by one blank, an empty line written as " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${root}/${CPACK_TAVORIN_DOCDIR}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavorin

Files: *
Copyright: ${holder}
License: Expat
Comment: The MIT licence, as the project's LICENSE file has it.

License: Expat
 ${terms}
")
file(REMOVE "${root}/${CPACK_TAVORIN_DOCDIR}/LICENSE")
