# The crypto object. Its file hash reads through ReadSysFileToString: the Windows builds take it
# from the system functions, the native build from a portable reader.
if(QS_HOST)
  set(_mv_safe_reader ${CMAKE_CURRENT_LIST_DIR}/sysfile_host.cpp)
  set(_mv_safe_sys "")
else()
  set(_mv_safe_reader "")
  set(_mv_safe_sys mv_winsys)
endif()
qs_library(mv_safe NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mvsafealgo.cpp
  ${_mv_safe_reader}
  LIBS mv_safe_digest mv_safe_cipher mv_text ${_mv_safe_sys})
