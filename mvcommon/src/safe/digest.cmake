qs_library(mv_safe_digest NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adler32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sha1.cpp)
# The checksum runs on every node frame and the digests on every stored log line: optimised in
# every build type.
target_compile_options(mv_safe_digest PRIVATE -O2)
