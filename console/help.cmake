# The help screen: the help text, the pager (console-independent, so that it
# can be tested on a scripted console) and showhelp, which runs the pager on
# the real console.

add_library(helpscreen STATIC
  ${CMAKE_CURRENT_LIST_DIR}/helptext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/showhelp.cpp
)
target_include_directories(helpscreen PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(helpscreen PUBLIC console)

if(BUILD_TESTING)
  add_executable(help_test
    ${CMAKE_CURRENT_LIST_DIR}/helptext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/showhelp_test.cpp
  )
  target_link_libraries(help_test PRIVATE helpscreen GTest::gtest_main)
  gtest_discover_tests(help_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${CORVALEN_TEST_PROPERTIES})
endif()
