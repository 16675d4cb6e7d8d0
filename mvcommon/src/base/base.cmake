qs_library(mv_base NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fileexists.cpp)
