qs_library(mv_json NEUTRAL SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/jsonwrapper.cpp)
if(QS_HOST)
  # Every file that includes rapidjson through the wrapper needs the same exemption.
  target_compile_options(mv_json PUBLIC -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/rapidjson.ignorelist)
endif()
