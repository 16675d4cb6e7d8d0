# The hook libraries the catalog names, beside the tests: provhook32.dll and provhook64.dll (one
# small library of this build's kind under both names; the engine only tests that they exist).
if(QS_BUILD_TESTS AND NOT QS_HOST)
  add_library(provhook_standin SHARED ${CMAKE_CURRENT_LIST_DIR}/provhook.cpp)
  set_target_properties(provhook_standin PROPERTIES PREFIX "" OUTPUT_NAME provhook64
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standins/provhook)
  target_link_options(provhook_standin PRIVATE -static -static-libgcc)
  add_custom_command(TARGET provhook_standin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:provhook_standin> ${PROJECT_BINARY_DIR}/tests/provhook32.dll)
endif()
