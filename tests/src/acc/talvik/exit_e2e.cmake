# The engine's end while a start waits at a slow peer, through the real program and its
# stand-ins. One engine per prefix, and the prefix's Winsock catalog, which the stand-ins write.
# The end of the Windows session reaches every window of its prefix, other tests' engines too:
# those tests run in the prefix with a graphics driver (there the engine's window exists) and
# hold qs_engine, as the window tests there do: one engine of the whole run at a time, so their
# time bounds mean what the other exit tests' do, and no other test's window hears the end.
if(TARGET talvik_e2e)
  qs_test(exit_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/exit_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lsptest_support.cpp
    LIBS talvik_e2e
    FILTER "-SessionEndE2E.*"
    PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
  qs_test_in_prefix(exit_e2e_test WINDOWS_PREFIX wineprefix-windows FILTER "SessionEndE2E.*"
    PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 900)
endif()
