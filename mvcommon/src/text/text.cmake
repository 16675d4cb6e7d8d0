qs_library(mv_text NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/braceformat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strutil.cpp)
