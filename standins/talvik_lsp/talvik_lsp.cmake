# Stand-in for the LSP control library: Talvik_lsp.dll (beside the tests) and the import library
# the engine links, as it would link the real one. The exports are __stdcall under undecorated
# names; dlltool's kill-at maps a 32-bit caller's decorated references to them.
if(NOT QS_HOST)
  set(_lsp_dir ${CMAKE_CURRENT_LIST_DIR})
  set(_lsp_out ${PROJECT_BINARY_DIR}/standins/talvik_lsp)
  file(MAKE_DIRECTORY ${_lsp_out})

  add_library(Talvik_lsp SHARED ${_lsp_dir}/talvik_lsp.cpp ${_lsp_dir}/talvik_lsp.rc)
  set_target_properties(Talvik_lsp PROPERTIES
    PREFIX "" OUTPUT_NAME Talvik_lsp
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    ARCHIVE_OUTPUT_DIRECTORY ${_lsp_out}/linker-implib)
  target_compile_definitions(Talvik_lsp PRIVATE TALVIK_LSP_BUILD)
  target_link_libraries(Talvik_lsp PRIVATE qs_common advapi32 standin_scriptrecord)
  target_link_options(Talvik_lsp PRIVATE -static -static-libgcc -static-libstdc++)

  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(SUFFIX0 "")
    set(SUFFIX8 "")
    set(_lsp_machine i386:x86-64)
    set(_lsp_kill "")
  else()
    set(SUFFIX0 "@0")
    set(SUFFIX8 "@8")
    set(_lsp_machine i386)
    set(_lsp_kill -k)
    target_link_options(Talvik_lsp PRIVATE -Wl,--kill-at)
  endif()
  configure_file(${_lsp_dir}/talvik_lsp.def.in ${_lsp_out}/talvik_lsp.def @ONLY)
  set(QS_TALVIK_LSP_IMPLIB ${_lsp_out}/libTalvik_lsp.a)
  add_custom_command(OUTPUT ${QS_TALVIK_LSP_IMPLIB}
    COMMAND ${QS_MINGW_TRIPLE}-dlltool -m ${_lsp_machine} ${_lsp_kill} -d ${_lsp_out}/talvik_lsp.def
            -D Talvik_lsp.dll -l ${QS_TALVIK_LSP_IMPLIB}
    DEPENDS ${_lsp_out}/talvik_lsp.def Talvik_lsp
    COMMENT "Talvik_lsp import library")
  add_custom_target(talvik_lsp_implib ALL DEPENDS ${QS_TALVIK_LSP_IMPLIB})

  # What a caller links: the header and the import library (the DLL is built with it).
  add_library(talvik_lsp INTERFACE)
  target_include_directories(talvik_lsp INTERFACE ${_lsp_dir})
  target_link_libraries(talvik_lsp INTERFACE ${QS_TALVIK_LSP_IMPLIB})
  add_dependencies(talvik_lsp talvik_lsp_implib)
endif()

# A caller of all five functions, for the import table check of the 32-bit build.
qs_program(talvik_lsp_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe.cpp LIBS talvik_lsp)
