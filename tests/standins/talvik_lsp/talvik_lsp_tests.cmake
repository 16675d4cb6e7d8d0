# The 32-bit build cannot run here; its import tables are checked from the test run instead.
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND NOT QS_HOST)
  add_test(NAME talvik_lsp.imports32
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_lsp_imports.sh ${PROJECT_SOURCE_DIR}/build/win32)
  set_tests_properties(talvik_lsp.imports32 PROPERTIES SKIP_RETURN_CODE 77)
  # The check itself, against listings with one fault each.
  add_test(NAME talvik_lsp.contract_check
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lsp_contract_test.sh ${PROJECT_SOURCE_DIR})
endif()
