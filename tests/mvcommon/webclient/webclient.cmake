qs_test(httpheaders_test NEUTRAL
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpheaders_test.cpp
  LIBS mv_httpheaders)
qs_test(webclient_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpclient_test.cpp ${CMAKE_CURRENT_LIST_DIR}/http_standin.cpp
  LIBS mv_webclient ws2_32)
if(TARGET webclient_test AND TARGET http_standin)
  add_dependencies(webclient_test http_standin webclient_trust_ca)
endif()
# The shutdown is one-way for the process: a program of its own.
qs_test(webclient_shutdown_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpclient_shutdown_test.cpp ${CMAKE_CURRENT_LIST_DIR}/http_standin.cpp
  LIBS mv_webclient ws2_32)
if(TARGET webclient_shutdown_test AND TARGET http_standin)
  add_dependencies(webclient_shutdown_test http_standin)
endif()
