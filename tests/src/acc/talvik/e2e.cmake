# The end-to-end harness of the engine (tests/src/acc/talvik/e2e/): the real QuiloraSpeed.exe under
# Wine against the stand-ins, shared by the end-to-end tests, the demo and the benchmark.
if(QS_BUILD_TESTS AND NOT QS_HOST AND TARGET talvik_engine)
  set(_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e)
  add_library(talvik_e2e STATIC ${_e2e}/scriptserver.cpp ${_e2e}/enginerun.cpp)
  target_include_directories(talvik_e2e PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/mvcommon/src)
  target_link_libraries(talvik_e2e PUBLIC qs_common qs_test_support talvik_engine mv_process gtest ws2_32)
  # What a run lays out beside the engine, and the programs and servers it starts.
  set(QS_E2E_DEPENDS QuiloraSpeed Quilora lsp_caller proc_sleeper node_standin http_standin
      Talvik_lsp bugtrap_full provsetup64 provhook_standin webapi_standin)
  set(_e2e_deps)
  foreach(_t ${QS_E2E_DEPENDS})
    if(TARGET ${_t})
      list(APPEND _e2e_deps ${_t})
    endif()
  endforeach()
  add_dependencies(talvik_e2e ${_e2e_deps})
endif()

# The demo of the main road (scripts/demo).
if(QS_BUILD_TESTS AND NOT QS_HOST AND TARGET talvik_e2e)
  qs_program(qs_demo CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/demo_main.cpp LIBS talvik_e2e)
endif()
