foreach(_t adler32 base64 hex md5 sha1)
  qs_test(${_t}_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.cpp LIBS mv_safe_digest)
endforeach()
# The 32-bit deliverables have no SSE2 and take the checksum's portable path: run it here too.
qs_test(adler32_portable_test NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adler32_test.cpp ${PROJECT_SOURCE_DIR}/mvcommon/src/safe/adler32.cpp)
if(TARGET adler32_portable_test)
  target_compile_definitions(adler32_portable_test PRIVATE QS_ADLER32_PORTABLE)
  target_compile_options(adler32_portable_test PRIVATE -O2)
endif()
