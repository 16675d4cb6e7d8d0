# The crash reporter stand-in, BugTrap.dll, in three variants (all ordinals; without 34; without
# 57), each in a folder of its own under tests/bugtrap/ so a test copies the one it needs.
if(NOT QS_HOST)
  foreach(_v full no34 no57)
    add_library(bugtrap_${_v} SHARED ${CMAKE_CURRENT_LIST_DIR}/bugtrap.c ${CMAKE_CURRENT_LIST_DIR}/bugtrap_${_v}.def)
    set_target_properties(bugtrap_${_v} PROPERTIES
      PREFIX "" OUTPUT_NAME BugTrap
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bugtrap/${_v}
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/standins/bugtrap/${_v})
    target_link_libraries(bugtrap_${_v} PRIVATE qs_common)
    target_link_options(bugtrap_${_v} PRIVATE -static -static-libgcc)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
      # The .def names the undecorated stdcall functions.
      target_link_options(bugtrap_${_v} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
  endforeach()
endif()
