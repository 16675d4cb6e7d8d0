# Holds the Wine prefix's desktop during a test run (started by scripts/winerun with the prefix).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(desktop_keeper CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_keeper.cpp)
  if(QS_CAN_RUN_TESTS)
    add_test(NAME winerun.ended_program_leaves_no_pipe_open
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desktop_pipe_test.sh ${PROJECT_SOURCE_DIR}/scripts/winerun
              ${QS_WINEPREFIX} $<TARGET_FILE:desktop_keeper>)
  endif()
endif()
