qs_library(mv_httpheaders NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/httpheaders.cpp
  LIBS mv_text)
qs_library(mv_webclient SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/httpclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpexchange.cpp
  LIBS mv_httpheaders mv_codepage mv_text winhttp)
