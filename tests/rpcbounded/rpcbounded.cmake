# The cancelling call form of the test tools (rpcboundedcall.h): never linked by the programs
# that ship. Built wherever the caller stand-in is.
if(NOT QS_HOST)
  add_library(qs_rpc_bounded STATIC ${CMAKE_CURRENT_LIST_DIR}/rpcboundedcall.cpp)
  target_include_directories(qs_rpc_bounded PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(qs_rpc_bounded PUBLIC qs_common mv_rpc)
endif()
