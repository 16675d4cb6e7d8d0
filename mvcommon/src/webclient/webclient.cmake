qs_library(mv_webclient SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/httpclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpexchange.cpp
  LIBS mv_codepage mv_text winhttp)
