# Engine tests. The platform-neutral modules run natively and under Wine; the rest under Wine.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
qs_test(talvik_neutral_test NEUTRAL
  SOURCES ${_dir}/accerror_test.cpp ${_dir}/accmsg_test.cpp ${_dir}/logcipher_test.cpp
          ${_dir}/startparam_test.cpp
  LIBS talvik_neutral)
qs_test(talvik_rundata_test
  SOURCES ${_dir}/rundata_test.cpp ${_dir}/accapi_test.cpp
  LIBS talvik_engine)
# One life of the log module per process: its own program.
qs_test(talvik_rundata_log_test
  SOURCES ${_dir}/rundata_log_test.cpp
  LIBS talvik_engine)
# The program file carries the stored-log key only masked (the 32-bit one too when it is built).
if(QS_BUILD_TESTS AND QS_CAN_RUN_TESTS AND NOT QS_HOST)
  add_test(NAME talvik.log_key_not_whole
    COMMAND bash ${_dir}/check_log_key.sh "${QS_LOG_STORE_KEY}" $<TARGET_FILE:QuiloraSpeed>
            ${PROJECT_SOURCE_DIR}/build/win32/deliverables/QuiloraSpeed.exe)
  set_tests_properties(talvik.log_key_not_whole PROPERTIES SKIP_RETURN_CODE 77)
endif()
