# The help screen end to end: the built tool in a tmux pane, keys sent and the
# screen read back. The Windows build runs under Wine there.
if(CMAKE_CROSSCOMPILING)
  set(CORVALEN_HELP_TOOL --windows ${PROJECT_SOURCE_DIR}/scripts/wine-run $<TARGET_FILE:corvalen>)
else()
  set(CORVALEN_HELP_TOOL $<TARGET_FILE:corvalen>)
endif()

add_test(NAME help_terminal
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/help_terminal_test.py ${CORVALEN_HELP_TOOL})
