# The stand-in acceleration node, placed beside the test programs and benchmarks that start it.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  set(_out ${PROJECT_BINARY_DIR}/tests/node_standin.py)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/node_standin.py ${_out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/node_standin.py
    COMMENT "Stand-in acceleration node")
  set(_bench_out ${PROJECT_BINARY_DIR}/bench/node_standin.py)
  add_custom_command(OUTPUT ${_bench_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/node_standin.py ${_bench_out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/node_standin.py
    COMMENT "Stand-in acceleration node for the benchmarks")
  add_custom_target(node_standin ALL DEPENDS ${_out} ${_bench_out})
endif()
