# The scripted HTTP(S) server of the web client's tests and the helper that trusts its test CA,
# both placed beside the test programs.
if(QS_BUILD_TESTS AND NOT QS_HOST)
  qs_program(webclient_trust_ca CONSOLE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_ca.cpp
    LIBS crypt32)
  set(_out ${PROJECT_BINARY_DIR}/tests/http_standin.py)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/http_standin.py ${_out}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/http_standin.py
    COMMENT "HTTP stand-in server")
  add_custom_target(http_standin ALL DEPENDS ${_out})
  add_dependencies(http_standin webclient_trust_ca)
endif()
