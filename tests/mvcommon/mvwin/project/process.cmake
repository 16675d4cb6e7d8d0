qs_test(process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp LIBS mv_process)
qs_test(processmonitor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/processmonitor_test.cpp LIBS mv_process)
# The tests start the stand-ins from beside their own exe.
foreach(_t process_test processmonitor_test)
  if(TARGET ${_t} AND TARGET proc_sleeper AND TARGET proc_spawner)
    add_dependencies(${_t} proc_sleeper proc_spawner)
  endif()
endforeach()
