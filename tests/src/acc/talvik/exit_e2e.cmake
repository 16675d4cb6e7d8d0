# The engine's end while a start waits at a slow peer, through the real program and its
# stand-ins. One engine per prefix, and the prefix's Winsock catalog, which the stand-ins write.
if(TARGET talvik_e2e)
  qs_test(exit_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/exit_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lsptest_support.cpp
    LIBS talvik_e2e
    PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
endif()
