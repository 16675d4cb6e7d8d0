# The web API stand-in server, beside the tests (it takes its test CA from the web client's test
# server there).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  set(_out ${PROJECT_BINARY_DIR}/tests/webapi_standin.py)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/webapi_standin.py ${_out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webapi_standin.py
    COMMENT "Web API stand-in server")
  add_custom_target(webapi_standin ALL DEPENDS ${_out})
  add_dependencies(webapi_standin http_standin webclient_trust_ca)
endif()
