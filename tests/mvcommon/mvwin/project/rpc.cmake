qs_test(baserpcsvr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcsvr_test.cpp LIBS mv_rpc mv_log)
qs_test(baserpcclt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcclt_test.cpp LIBS mv_rpc mv_log)
# The tests start these beside themselves.
if(TARGET baserpcsvr_test)
  add_dependencies(baserpcsvr_test rpccaller)
  add_dependencies(baserpcclt_test rpcrecv)
endif()
# The stub fix-up on widl's output of this build, and its refusal of other shapes.
if(TARGET mv_rpc AND QS_BUILD_TESTS AND QS_CAN_RUN_TESTS)
  if(EXISTS /usr/bin/python3)
    set(_fixstubs_python /usr/bin/python3)
  else()
    set(_fixstubs_python ${Python3_EXECUTABLE})
  endif()
  add_test(NAME msgrpc_fixstubs_test
    COMMAND ${_fixstubs_python} ${CMAKE_CURRENT_LIST_DIR}/msgrpc_fixstubs_test.py
            ${PROJECT_SOURCE_DIR}/mvcommon/src/mvwin/project/msgrpc_fixstubs.py
            ${PROJECT_BINARY_DIR}/generated/msgrpc/msgrpc_c_widl.c
            ${PROJECT_BINARY_DIR}/generated/msgrpc/msgrpc_s_widl.c)
endif()
