# The console layer: screen, colours, cursor and keys. The platform source is
# picked by CORVALEN_PLATFORM; the key decoder and the colour mapping are
# portable and tested on both platforms.

add_library(console STATIC
  console_${CORVALEN_PLATFORM}.cpp
  confmt.cpp
  keydecode.cpp
  sgr.cpp
)
target_include_directories(console PUBLIC ${PROJECT_SOURCE_DIR})

if(BUILD_TESTING)
  add_executable(console_test
    keydecode_test.cpp
    sgr_test.cpp
    console_${CORVALEN_PLATFORM}_test.cpp
  )
  target_link_libraries(console_test PRIVATE console GTest::gtest_main)
  if(CORVALEN_PLATFORM STREQUAL "posix")
    target_link_libraries(console_test PRIVATE util)   # openpty, login_tty
  endif()
  gtest_discover_tests(console_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES ${CORVALEN_TEST_PROPERTIES})
endif()
