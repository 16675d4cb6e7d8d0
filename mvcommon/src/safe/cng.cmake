qs_library(mv_safe_cng SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cngaes.cpp
  LIBS bcrypt)
