# The engine. Every source of this folder but main.cpp goes into one of two libraries:
#   talvik_neutral: the platform-neutral modules (no windows.h), also built by the host preset;
#                   list them here.
#   talvik_engine:  every other .cpp of the folder (gathered by the glob, so a new module needs no
#                   edit here).
# QuiloraSpeed is main.cpp over talvik_engine. Tests link talvik_engine (or talvik_neutral alone).
set(_talvik_dir ${CMAKE_CURRENT_LIST_DIR})
set(QS_TALVIK_NEUTRAL_SOURCES
  accerror.cpp
  accmsg.cpp
  webapitext.cpp
  bodycipher.cpp
  logcipher.cpp
  nodeaddress.cpp
  cmd_acc.cpp
  packetdispatcher.cpp
  startparam.cpp
)
list(TRANSFORM QS_TALVIK_NEUTRAL_SOURCES PREPEND ${_talvik_dir}/)
# Text tables the neutral modules use; every other table of the folder goes to talvik_engine.
set(QS_TALVIK_NEUTRAL_TEXTS
  acctexts.texts
)
list(TRANSFORM QS_TALVIK_NEUTRAL_TEXTS PREPEND ${_talvik_dir}/)

if(QS_TALVIK_NEUTRAL_SOURCES)
  qs_library(talvik_neutral NEUTRAL SOURCES ${QS_TALVIK_NEUTRAL_SOURCES} LIBS mv_json mv_text mv_netlayer mv_safe)
  target_include_directories(talvik_neutral PUBLIC ${_talvik_dir}/../..)
  foreach(_t ${QS_TALVIK_NEUTRAL_TEXTS})
    qs_gbk_texts(talvik_neutral ${_t})
  endforeach()
endif()

if(NOT QS_HOST)
  file(GLOB _talvik_sources CONFIGURE_DEPENDS ${_talvik_dir}/*.cpp)
  list(REMOVE_ITEM _talvik_sources ${_talvik_dir}/main.cpp ${QS_TALVIK_NEUTRAL_SOURCES})
  if(_talvik_sources)
    # talvik_lsp: the LSP control library's import library, the one stand-in the product links
    # (as it would link the real library).
    qs_library(talvik_engine SOURCES ${_talvik_sources}
      LIBS talvik_lsp mv_rpc mv_log mv_process mv_winsys mv_codepage mv_json mv_text mv_thread mv_base
           mv_webclient shlwapi)
    target_include_directories(talvik_engine PUBLIC ${_talvik_dir}/../..)
    # Code-page 936 text tables of the folder (one generated header per table).
    file(GLOB _talvik_texts CONFIGURE_DEPENDS ${_talvik_dir}/*.texts)
    if(QS_TALVIK_NEUTRAL_TEXTS)
      list(REMOVE_ITEM _talvik_texts ${QS_TALVIK_NEUTRAL_TEXTS})
    endif()
    foreach(_t ${_talvik_texts})
      qs_gbk_texts(talvik_engine ${_t})
    endforeach()
    if(TARGET talvik_neutral)
      target_link_libraries(talvik_engine PUBLIC talvik_neutral)
    endif()
    set(_talvik_libs talvik_engine)
  endif()

  # QuiloraSpeed: a console-subsystem program (started by the client without a window), with its
  # manifest (administrator rights, no supported-OS entries) and version resource.
  enable_language(RC)
  qs_program(QuiloraSpeed CONSOLE
    OUTPUT_DIR ${PROJECT_BINARY_DIR}/deliverables
    SOURCES ${_talvik_dir}/main.cpp ${_talvik_dir}/QuiloraSpeed.rc
    LIBS ${_talvik_libs}
    # Not the repository root: the deliverable reaches no test or stand-in by an include root.
    INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/mvcommon/src)
  set_property(SOURCE ${_talvik_dir}/QuiloraSpeed.rc APPEND PROPERTY OBJECT_DEPENDS
    ${_talvik_dir}/QuiloraSpeed.manifest)
endif()
