qs_library(mv_safe_cipher NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rc4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aescts.cpp)
