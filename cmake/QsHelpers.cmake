# Helpers shared by every folder of the tree.
#
#   qs_library(name [NEUTRAL] SOURCES ... [LIBS ...] [INCLUDE_ROOTS ...])
#       A static library. NEUTRAL ones keep windows.h out and are also built by the host preset
#       (clang, ASan, UBSan); the others exist only in the Windows builds. Its include root, for
#       itself and its users, is mvcommon/src unless INCLUDE_ROOTS names others.
#   qs_test(name [NEUTRAL] SOURCES ... [LIBS ...] [FILTER gtest-filter] [WINDOWS_PREFIX dir]
#           [PROPERTIES ...])
#       A GoogleTest program. Windows builds compile it; win64 registers its tests with ctest
#       (run under wine64; FILTER: only the tests it selects); the host preset builds and runs
#       NEUTRAL ones natively. Windows tests link qs_test_support (tests/childprocess.h: child
#       processes with ready lines and deadlines; tests/standinserver.h: the Python stand-in
#       servers and their control connections) and tests/startmarker.cpp, by which
#       scripts/winerun --retry-unstarted starts again a run that Wine failed before the program's
#       code ran. WINDOWS_PREFIX: its tests make windows, so they
#       run in that prefix of the build tree, made with Wine's null graphics driver (the shared
#       prefix has none); they hold RESOURCE_LOCK qs_engine, as the tests that end the session
#       there do, so that no end of the session reaches another test's window.
#   qs_test_in_prefix(name WINDOWS_PREFIX dir FILTER gtest-filter [PROPERTIES ...])
#       Registers the tests of program name that FILTER selects once more, to run in such a
#       prefix: for tests that make windows or reach every window of their prefix. The program's
#       own registration leaves them out by its FILTER. They hold RESOURCE_LOCK qs_engine too.
#   qs_program(name [CONSOLE|WINDOWS] SOURCES ... [LIBS ...] [INCLUDE_ROOTS ...])
#       A Windows program (stand-ins, tools, deliverables); include roots mvcommon/src and the
#       repository root unless INCLUDE_ROOTS names others.
#   qs_fuzz(name SOURCES ... [LIBS ...])
#       A libFuzzer target (host preset only); ctest runs it for QS_FUZZ_SECONDS.
#   qs_gbk_texts(target file.texts)
#       Turns a UTF-8 table of "Name = text" lines into <file>_texts.h holding the exact
#       code-page 936 bytes as escaped literals, for the target's use.

set(QS_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz target runs under ctest")

function(qs_library name)
  cmake_parse_arguments(A "NEUTRAL" "" "SOURCES;LIBS;INCLUDE_ROOTS" ${ARGN})
  if(QS_HOST AND NOT A_NEUTRAL)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  # Not the repository root: a library reaches tests/ and standins/ through no include root of its
  # own. scripts/check-layers holds every include and link within its floors.
  if(NOT A_INCLUDE_ROOTS)
    set(A_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/mvcommon/src)
  endif()
  target_include_directories(${name} PUBLIC ${A_INCLUDE_ROOTS})
  target_link_libraries(${name} PUBLIC qs_common ${A_LIBS})
endfunction()

# gtest_discover_tests passes PROPERTIES on as one flat list: a value that is itself a list
# ("a;b") breaks into items and shifts every pair after it, silently. Every name slot must hold
# a property the tree uses, so a shifted pair shows. Tests in a prefix of windows hold qs_engine.
set(QS_TEST_PROPERTY_NAMES RESOURCE_LOCK TIMEOUT RUN_SERIAL LABELS ENVIRONMENT WILL_FAIL)
function(qs_check_test_properties name windows_prefix)
  set(_engine_lock FALSE)
  set(_rest ${ARGN})
  while(NOT "${_rest}" STREQUAL "")
    list(POP_FRONT _rest _key _value)
    if(NOT _key IN_LIST QS_TEST_PROPERTY_NAMES OR NOT DEFINED _value)
      message(FATAL_ERROR "${name}: PROPERTIES must be name value pairs, and no value a list: ${ARGN}")
    endif()
    if(_key STREQUAL "RESOURCE_LOCK" AND _value STREQUAL "qs_engine")
      set(_engine_lock TRUE)
    endif()
  endwhile()
  if(windows_prefix AND NOT _engine_lock)
    message(FATAL_ERROR "${name}: tests in ${windows_prefix} hold RESOURCE_LOCK qs_engine")
  endif()
endfunction()

function(qs_test name)
  cmake_parse_arguments(A "NEUTRAL" "FILTER;WINDOWS_PREFIX" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  qs_check_test_properties(${name} "${A_WINDOWS_PREFIX}" ${A_PROPERTIES})
  if(NOT QS_BUILD_TESTS)
    return()
  endif()
  if(QS_HOST AND NOT A_NEUTRAL)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/mvcommon/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE qs_common ${A_LIBS} qs_gtest_main)
  # The child-process helper of tests/ (tests/childprocess.h) and the start marker for every
  # Windows test.
  if(NOT QS_HOST)
    target_link_libraries(${name} PRIVATE qs_test_support qs_start_marker)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # i686 programs cannot run on this machine: built and linked, never registered.
  if(QS_CAN_RUN_TESTS)
    set(_filter)
    if(A_FILTER)
      set(_filter TEST_FILTER ${A_FILTER})
    endif()
    # A run that Wine fails before the program's code runs is started again (tests/startmarker.cpp).
    if(QS_HOST)
      # Native: no runner.
    elseif(A_WINDOWS_PREFIX)
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/winerun
                   --retry-unstarted --null-graphics ${PROJECT_BINARY_DIR}/${A_WINDOWS_PREFIX})
    else()
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/winerun
                   --retry-unstarted ${QS_WINEPREFIX})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests
      ${_filter}
      PROPERTIES TIMEOUT 300 ${A_PROPERTIES})
  endif()
endfunction()

function(qs_test_in_prefix name)
  cmake_parse_arguments(A "" "WINDOWS_PREFIX;FILTER" "PROPERTIES" ${ARGN})
  if(NOT A_WINDOWS_PREFIX OR NOT A_FILTER)
    message(FATAL_ERROR "qs_test_in_prefix(${name}): WINDOWS_PREFIX and FILTER are required")
  endif()
  qs_check_test_properties(${name} "${A_WINDOWS_PREFIX}" ${A_PROPERTIES})
  if(NOT TARGET ${name} OR NOT QS_CAN_RUN_TESTS OR QS_HOST)
    return()
  endif()
  # The discovery takes the program's emulator when it is set up: the other prefix for this
  # registration only.
  get_property(_emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/winerun
               --retry-unstarted --null-graphics ${PROJECT_BINARY_DIR}/${A_WINDOWS_PREFIX})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    TEST_FILTER ${A_FILTER}
    PROPERTIES TIMEOUT 300 ${A_PROPERTIES})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${_emulator})
endfunction()

function(qs_program name)
  cmake_parse_arguments(A "CONSOLE;WINDOWS" "OUTPUT_DIR" "SOURCES;LIBS;INCLUDE_ROOTS" ${ARGN})
  if(QS_HOST)
    return()
  endif()
  if(A_WINDOWS)
    add_executable(${name} WIN32 ${A_SOURCES})
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  if(NOT A_INCLUDE_ROOTS)
    set(A_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR}/mvcommon/src ${PROJECT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PRIVATE ${A_INCLUDE_ROOTS})
  target_link_libraries(${name} PRIVATE qs_common ${A_LIBS})
  if(A_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${A_OUTPUT_DIR})
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  endif()
endfunction()

function(qs_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QS_HOST)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/mvcommon/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE qs_common ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set(corpus ${PROJECT_BINARY_DIR}/fuzz/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
  if(NOT EXISTS ${seeds})
    set(seeds "")
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${QS_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${corpus} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

function(qs_gbk_texts target table)
  get_filename_component(base ${table} NAME_WE)
  get_filename_component(src ${table} ABSOLUTE)
  set(out ${PROJECT_BINARY_DIR}/generated/texts/${target}/${base}_texts.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/gbk_texts.py ${src} ${out}
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/gbk_texts.py
    COMMENT "Code-page 936 texts of ${base}")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/generated/texts/${target})
endfunction()
