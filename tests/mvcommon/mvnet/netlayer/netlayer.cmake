qs_test(packetparser_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/packetparser_test.cpp LIBS talvik_neutral)
qs_test(basepacket_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/basepacket_test.cpp LIBS mv_netlayer)
qs_test(aescbc_test NEUTRAL SOURCES ${CMAKE_CURRENT_LIST_DIR}/aescbc_test.cpp LIBS mv_netlayer)
