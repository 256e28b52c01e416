# What cmake --install puts where; the packages (cmake/packaging.cmake) hold
# the same files.
#
# POSIX: the usual tree under the prefix (/usr/local by default, /usr in the
# Debian package): bin/corvalen, share/man/man1/corvalen.1.gz and
# share/doc/corvalen/README.md.
# Windows: one flat folder, the content of the zip: corvalen.exe and
# README.md. No manual page there.
if(WIN32)
  install(TARGETS corvalen RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  install(TARGETS corvalen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/doc/corvalen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
