# The browser-runtime layer: headers (include/), the wrapper library linked into programs
# (cef_wrapper), and the stand-in runtime library libcef.dll that runs sub-processes.
if(NOT QS_HOST)
  add_library(libcef SHARED
    ${CMAKE_CURRENT_LIST_DIR}/libcef/exports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/libcef/objects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/libcef/runner.cpp)
  set_target_properties(libcef PROPERTIES
    PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME libcef
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standins/cef)
  target_include_directories(libcef PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(libcef PRIVATE QS_CEF_BUILDING_RUNTIME)
  target_link_libraries(libcef PRIVATE qs_common shell32)
  # Like every program here: nothing of the toolchain beside the DLL.
  target_link_options(libcef PRIVATE -static -static-libgcc -static-libstdc++)

  add_library(cef_wrapper STATIC
    ${CMAKE_CURRENT_LIST_DIR}/wrapper/cef_wrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wrapper/cef_message_router.cpp)
  target_include_directories(cef_wrapper PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(cef_wrapper PUBLIC libcef PRIVATE qs_common)

  # What a program of the browser links: the headers, the wrapper and the runtime's import library.
  add_library(cef_layer INTERFACE)
  target_link_libraries(cef_layer INTERFACE cef_wrapper libcef)
endif()
