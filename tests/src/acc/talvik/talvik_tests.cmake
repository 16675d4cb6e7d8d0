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
