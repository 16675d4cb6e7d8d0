# The engine's tests. In-process ones link talvik_engine; the engine tests run the real
# QuiloraSpeed.exe with the stand-ins. Everything that serves the engine's endpoint or takes its
# mutex holds the lock qs_engine (one engine per Wine prefix at a time), and so does every test in
# the prefix of windows (cmake/QsHelpers.cmake).
if(TARGET talvik_engine)
  qs_test(accapp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/accapp_test.cpp LIBS talvik_engine)
  # Makes windows: in the prefix with a graphics driver, never beside a test that ends its session
  # (those are engine tests: qs_engine keeps them apart).
  qs_test(sessionendwindow_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sessionendwindow_test.cpp LIBS talvik_engine
    WINDOWS_PREFIX wineprefix-windows PROPERTIES RESOURCE_LOCK qs_engine)
  qs_test(accrpc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/accrpc_test.cpp LIBS talvik_engine qs_test_support shell32
    PROPERTIES RESOURCE_LOCK qs_engine)
  # One life of the log module per process: its own program.
  qs_test(accrpc_order_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/accrpc_order_test.cpp
    LIBS talvik_engine qs_test_support shell32 PROPERTIES RESOURCE_LOCK qs_engine)
  qs_test(engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp LIBS talvik_neutral qs_test_support shell32 version
    PROPERTIES RESOURCE_LOCK qs_engine)
  if(TARGET engine_test)
    set(_engine_standins QuiloraSpeed Quilora lsp_caller bugtrap_full bugtrap_no34 bugtrap_no57 Talvik_lsp)
    add_dependencies(engine_test ${_engine_standins})
    add_dependencies(accrpc_test ${_engine_standins})
    add_dependencies(accrpc_order_test ${_engine_standins})
    add_dependencies(accapp_test Talvik_lsp)
  endif()
endif()
