qs_test(rc4_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/rc4_test.cpp LIBS mv_safe_cipher)
qs_test(aes_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/aes_test.cpp LIBS mv_safe_cipher)
qs_test(aescts_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/aescts_test.cpp LIBS mv_safe_cipher)
