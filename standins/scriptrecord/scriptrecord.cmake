# The script, record, event and catalog helpers that the scripted stand-ins share (the LSP
# library and the installer).
if(NOT QS_HOST)
  add_library(standin_scriptrecord STATIC ${CMAKE_CURRENT_LIST_DIR}/scriptrecord.cpp)
  target_include_directories(standin_scriptrecord PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(standin_scriptrecord PUBLIC qs_common)
endif()
