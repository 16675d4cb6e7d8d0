qs_library(mv_safe_cipher NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rc4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aescts.cpp)
# RC4 enciphers every stored log line and the tables want the optimiser: optimised in every
# build type, as the digests are.
target_compile_options(mv_safe_cipher PRIVATE -O2)
