qs_library(mv_winsys SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sysinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pathutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fileutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winsockinit.cpp
  LIBS mv_codepage shlwapi shell32 version advapi32 ws2_32)
