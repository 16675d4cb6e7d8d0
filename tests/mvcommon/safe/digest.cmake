foreach(_t adler32 base64 hex md5 sha1)
  qs_test(${_t}_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp LIBS mv_safe_digest)
endforeach()
