# The platform-neutral rules (keys, stamp, names, record header) build everywhere.
qs_library(mv_lognames NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lognames.cpp)
qs_library(mv_log SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logmanager.cpp
  LIBS mv_lognames mv_base mv_text mv_thread mv_winsys)
