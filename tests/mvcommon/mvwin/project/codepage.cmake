qs_test(codepage_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp LIBS mv_codepage)
if(TARGET codepage_test)
  qs_gbk_texts(codepage_test ${PROJECT_SOURCE_DIR}/tests/mvcommon/text/sample.texts)
endif()
