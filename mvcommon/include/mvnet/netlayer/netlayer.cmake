# mv_netlayer: the node packet, the frame parser (header-only template), its log line, the body cipher's
# AES-CBC and the system random source. The native build has neither CNG nor the log module: the
# portable AES-CBC stands in and parser lines are dropped.
set(_netlayer_dir ${CMAKE_CURRENT_LIST_DIR})
if(QS_HOST)
  set(_netlayer_platform
    ${_netlayer_dir}/aescbc_host.cpp
    ${_netlayer_dir}/sysrandom_host.cpp
    ${_netlayer_dir}/packetparserlog_host.cpp)
  set(_netlayer_libs "")
else()
  set(_netlayer_platform
    ${_netlayer_dir}/aescbc_cng.cpp
    ${_netlayer_dir}/sysrandom_win.cpp
    ${_netlayer_dir}/packetparserlog_win.cpp)
  set(_netlayer_libs mv_safe_cng mv_log bcrypt)
endif()
qs_library(mv_netlayer NEUTRAL SOURCES
  ${_netlayer_dir}/basepacket.cpp
  ${_netlayer_dir}/aescbc_portable.cpp
  ${_netlayer_platform}
  LIBS mv_safe_digest mv_safe_cipher ${_netlayer_libs})
# "mvnet/netlayer/...".
target_include_directories(mv_netlayer PUBLIC ${PROJECT_SOURCE_DIR}/mvcommon/include)
