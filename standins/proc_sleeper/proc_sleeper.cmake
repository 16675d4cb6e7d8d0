qs_program(proc_sleeper CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_sleeper.cpp)
