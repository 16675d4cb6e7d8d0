# QuiloraWebRender: the render sub-process of the client's embedded browser. It links the
# browser-runtime layer and system libraries only, nothing of QuiloraSpeed's libraries.
if(NOT QS_HOST)
  enable_language(RC)
endif()

# The program's classes, shared by the program and its in-process tests.
qs_library(render_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clientapprenderer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/htmleventhandler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/crashdump.cpp
  LIBS cef_layer dbghelp shell32
  # "render/..." from the root; nothing of mvcommon.
  INCLUDE_ROOTS ${PROJECT_SOURCE_DIR})

qs_program(QuiloraWebRender WINDOWS
  OUTPUT_DIR ${PROJECT_BINARY_DIR}/deliverables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/QuiloraWebRender.rc
  LIBS render_core
  INCLUDE_ROOTS ${PROJECT_SOURCE_DIR})
