# Tests of the TCP session and the node client against the stand-in node (standins/node).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  set(_nl ${CMAKE_CURRENT_LIST_DIR})
  qs_test(asiotcpclient_test
    SOURCES ${_nl}/asiotcpclient_test.cpp ${_nl}/node_standin.cpp
    LIBS talvik_engine qs_test_support ws2_32)
  add_dependencies(asiotcpclient_test node_standin)
  qs_test(nodeclient_test
    SOURCES ${_nl}/nodeclient_test.cpp ${_nl}/node_standin.cpp
    LIBS talvik_engine qs_test_support ws2_32)
  add_dependencies(nodeclient_test node_standin)
  qs_test(nodeclientstop_test
    SOURCES ${_nl}/nodeclientstop_test.cpp ${_nl}/node_standin.cpp
    LIBS talvik_engine qs_test_support ws2_32)
  add_dependencies(nodeclientstop_test node_standin)
endif()
