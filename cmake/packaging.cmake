# The packages CPack makes of what cmake/install-rules.cmake installs:
#   POSIX:   a Debian package, the tool in /usr/bin, its manual page in
#            /usr/share/man/man1, README.md in /usr/share/doc/corvalen;
#   Windows: a zip of one folder, corvalen-VERSION-windows-x64, holding the
#            static corvalen.exe and README.md.
# The package presets (cpack --preset release, cpack --preset windows-release,
# or the workflows package and package-windows) put them in build/packages.

set(CORVALEN_PACKAGE_MAINTAINER
  "Seed 90ac2b37 maintainers <maintainers@users.noreply.c-seed-90ac2b37.example>"
  CACHE STRING "The Maintainer field of the Debian package: name <address>")

set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_CONTACT "${CORVALEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "clean up text files in place: tabs to spaces, CR LF ends, no empty lines")
set(CPACK_PACKAGE_DESCRIPTION [[
corvalen rewrites every plain file that matches a file specification
(a path whose last component may hold * and ?) in place, after backing it
up as NAME.bak beside it: every tab becomes spaces (2 unless /T=x says
otherwise), carriage returns are dropped, empty lines are left out, and
every line is ended by CR LF.

Each file is replaced safely: at every moment its name holds either the
original or the whole converted file, and a failure or a signal puts the
original back.]])
# The programs in the packages carry no symbols.
set(CPACK_STRIP_FILES ON)
# Read by cpack for each package it makes (checks of what it needs).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-checks.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME corvalen-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # corvalen_VERSION-1_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION text)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: the libraries the program links (libc6, libstdc++6, libgcc-s1),
  # with the least versions its symbols need, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
