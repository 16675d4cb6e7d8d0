# mv_rpc: the MsgRpc local RPC interface, its server and client bases.
# The stubs come from widl at build time; a fix-up step takes out the extra binding-handle entry
# widl 7.0 writes into the procedure format strings (see msgrpc_fixstubs.py).
if(NOT QS_HOST)
  set(_rpc_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_rpc_gen ${PROJECT_BINARY_DIR}/generated/msgrpc)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(_rpc_arch --win64)
  else()
    set(_rpc_arch --win32)
  endif()
  # Debian's interpreter when present: the fix-up needs nothing beyond the standard library.
  if(EXISTS /usr/bin/python3)
    set(_rpc_python /usr/bin/python3)
  else()
    set(_rpc_python ${Python3_EXECUTABLE})
  endif()
  file(MAKE_DIRECTORY ${_rpc_gen})
  add_custom_command(
    OUTPUT ${_rpc_gen}/msgrpc.h ${_rpc_gen}/msgrpc_c.c ${_rpc_gen}/msgrpc_s.c
    COMMAND ${QS_WIDL} -Oif ${_rpc_arch} --prefix-client=MsgRpcClient_ -h -c -s
            -H msgrpc.h -C msgrpc_c_widl.c -S msgrpc_s_widl.c ${_rpc_dir}/msgrpc.idl
    COMMAND ${_rpc_python} ${_rpc_dir}/msgrpc_fixstubs.py msgrpc_c_widl.c msgrpc_c.c
    COMMAND ${_rpc_python} ${_rpc_dir}/msgrpc_fixstubs.py msgrpc_s_widl.c msgrpc_s.c
    WORKING_DIRECTORY ${_rpc_gen}
    DEPENDS ${_rpc_dir}/msgrpc.idl ${_rpc_dir}/msgrpc_fixstubs.py
    COMMENT "MsgRpc stubs (widl ${_rpc_arch}, binding entries corrected)")
  # widl's output is not ours to tidy.
  set_source_files_properties(${_rpc_gen}/msgrpc_c.c ${_rpc_gen}/msgrpc_s.c PROPERTIES COMPILE_OPTIONS -w)

  qs_library(mv_rpc SOURCES
    ${_rpc_dir}/baserpcsvr.cpp
    ${_rpc_dir}/baserpcclt.cpp
    ${_rpc_dir}/msgrpcguard.c
    ${_rpc_dir}/msgrpc_marshal.c
    ${_rpc_gen}/msgrpc_c.c
    ${_rpc_gen}/msgrpc_s.c
    LIBS mv_log mv_thread rpcrt4 oleaut32 advapi32)
  target_include_directories(mv_rpc PUBLIC ${_rpc_gen})
  qs_gbk_texts(mv_rpc ${_rpc_dir}/baserpc.texts)
endif()
