qs_library(mv_codepage SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/codepage.cpp
  LIBS mv_text)
