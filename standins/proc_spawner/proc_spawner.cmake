qs_program(proc_spawner CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_spawner.cpp)
