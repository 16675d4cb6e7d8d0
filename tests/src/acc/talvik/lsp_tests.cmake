# Tests of the LSP control, the catalog check and the web API client.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
qs_test(webapitext_test NEUTRAL
  SOURCES ${_dir}/webapitext_test.cpp
  LIBS talvik_neutral)
# These write the Winsock catalog of the test prefix and run the installer beside the tests: one
# at a time, and never beside an engine test (which has the LSP installed by the same stand-ins).
qs_test(checklsp_test
  SOURCES ${_dir}/checklsp_test.cpp ${_dir}/lsptest_support.cpp
  LIBS talvik_engine
  FILTER "-InstallerErrorBoxTest.*"
  PROPERTIES RESOURCE_LOCK qs_engine)
# Where a failed launch could show an error box: the prefix with a graphics driver. A box nobody
# closes holds the test until its time-out.
qs_test_in_prefix(checklsp_test WINDOWS_PREFIX wineprefix-windows FILTER "InstallerErrorBoxTest.*"
  PROPERTIES RESOURCE_LOCK qs_engine TIMEOUT 120)
if(TARGET checklsp_test)
  add_dependencies(checklsp_test Talvik_lsp provsetup64 provhook_standin)
endif()
qs_test(acccore_test
  SOURCES ${_dir}/acccore_test.cpp ${_dir}/lsptest_support.cpp ${_dir}/webapi_standin.cpp
  LIBS talvik_engine ws2_32
  PROPERTIES RESOURCE_LOCK qs_engine)
if(TARGET acccore_test)
  add_dependencies(acccore_test Talvik_lsp provsetup64 provhook_standin webapi_standin)
  target_include_directories(acccore_test PRIVATE ${PROJECT_SOURCE_DIR}/standins/talvik_lsp)
endif()
qs_test(webapi_test
  SOURCES ${_dir}/webapi_test.cpp ${_dir}/webapi_standin.cpp
  LIBS talvik_engine ws2_32)
if(TARGET webapi_test)
  add_dependencies(webapi_test webapi_standin)
endif()
