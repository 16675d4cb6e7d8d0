# A stand-in for the browser runtime itself (the runtime's names and API hash, another binary
# interface), for the tests that place it beside a program built on the layer. It lands in the
# build tree's tests/foreign-runtime/ as libcef.dll; nothing links it.
if(NOT QS_HOST)
  add_library(cef_foreign_runtime MODULE ${CMAKE_CURRENT_LIST_DIR}/foreign_runtime.cpp)
  set_target_properties(cef_foreign_runtime PROPERTIES
    PREFIX "" OUTPUT_NAME libcef
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/foreign-runtime)
  target_link_options(cef_foreign_runtime PRIVATE -static -static-libgcc -static-libstdc++)
endif()
