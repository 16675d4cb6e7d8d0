qs_fuzz(digest_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_fuzz.cpp LIBS mv_safe_digest)
