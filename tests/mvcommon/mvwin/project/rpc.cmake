qs_test(baserpcsvr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcsvr_test.cpp LIBS mv_rpc mv_log)
qs_test(baserpcclt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcclt_test.cpp LIBS mv_rpc mv_log)
# The tests start these beside themselves.
if(TARGET baserpcsvr_test)
  add_dependencies(baserpcsvr_test rpccaller)
  add_dependencies(baserpcclt_test rpcrecv)
endif()
