# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).
#
# The Debian package takes its dependencies from dpkg-shlibdeps, which CPack
# runs on the program through `file`. Without dpkg-shlibdeps CPack would only
# say so and make a package that depends on nothing: stop instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(CORVALEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(CORVALEN_FILE_COMMAND file)
  if(NOT CORVALEN_DPKG_SHLIBDEPS OR NOT CORVALEN_FILE_COMMAND)
    message(FATAL_ERROR
      "The Debian package's dependencies are found by dpkg-shlibdeps, which "
      "needs file: apt-get install dpkg-dev file")
  endif()
endif()
