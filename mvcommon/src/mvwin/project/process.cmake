qs_library(mv_process SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processmonitor.cpp
  LIBS mv_winsys mv_thread psapi shell32)
