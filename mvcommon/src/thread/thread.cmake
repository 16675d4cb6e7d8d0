qs_library(mv_thread SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/callbackfault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timerthread.cpp)
