# The LSP control, the catalog repair and the speed-log report through the real program and its
# stand-ins. One engine per prefix, and the prefix's Winsock catalog, which the stand-ins write.
if(TARGET talvik_e2e)
  qs_test(lspcontrol_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lspcontrol_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lsptest_support.cpp
    LIBS talvik_e2e
    PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 600)
endif()
