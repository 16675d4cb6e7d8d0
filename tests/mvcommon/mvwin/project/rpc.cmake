qs_test(baserpcsvr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcsvr_test.cpp LIBS mv_rpc mv_log)
qs_test(baserpcclt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/baserpcclt_test.cpp LIBS mv_rpc mv_log qs_rpc_bounded)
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
# The i686 guard cannot run here: its object, built at -O0 and at -O2 by the i686 compiler, must
# hold the guard written in assembly whatever the code generation.
if(TARGET mv_rpc AND QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(QS_I686_CC NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc)
  find_program(QS_I686_OBJDUMP NAMES i686-w64-mingw32-objdump)
  if(QS_I686_CC AND QS_I686_OBJDUMP)
    set(_guard_src ${PROJECT_SOURCE_DIR}/mvcommon/src/mvwin/project/msgrpcguard.c)
    set(_guard_gen ${PROJECT_BINARY_DIR}/generated/msgrpc)
    set(_guard_objs)
    foreach(_opt O0 O2)
      set(_obj ${_guard_gen}/msgrpcguard_i686_${_opt}.obj)
      add_custom_command(OUTPUT ${_obj}
        COMMAND ${QS_I686_CC} -${_opt} -c ${_guard_src} -I${PROJECT_SOURCE_DIR}/mvcommon/src -I${_guard_gen} -o ${_obj}
        DEPENDS ${_guard_src} ${PROJECT_SOURCE_DIR}/mvcommon/src/mvwin/project/msgrpcstub.h ${_guard_gen}/msgrpc.h
        COMMENT "i686 MsgRpc guard at -${_opt}")
      list(APPEND _guard_objs ${_obj})
    endforeach()
    add_custom_target(msgrpcguard_i686 ALL DEPENDS ${_guard_objs})
    add_test(NAME msgrpcguard_i686_check
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/msgrpcguard_i686_check.sh ${QS_I686_OBJDUMP} ${_guard_objs})
  endif()
endif()
