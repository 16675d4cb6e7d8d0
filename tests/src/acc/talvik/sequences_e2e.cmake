# End-to-end tests of the acceleration sequences through the real program and its stand-ins.
if(TARGET talvik_e2e)
  # One engine per prefix (fixed mutex and endpoints, the client's endpoint among them), and the
  # prefix's Winsock catalog, which the LSP stand-in writes.
  qs_test(sequences_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequences_e2e_test.cpp LIBS talvik_e2e
          PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
endif()
if(TARGET talvik_e2e)
  # Clients that answer late, never, or not at all: one engine run per case.
  qs_test(slowclient_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/slowclient_e2e_test.cpp LIBS talvik_e2e
          PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
endif()
if(TARGET talvik_e2e)
  # The node link against a misbehaving node: one engine run per case.
  qs_test(nodelink_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodelink_e2e_test.cpp LIBS talvik_e2e
          PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
endif()
