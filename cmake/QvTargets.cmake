# Helpers shared by every folder's CMakeLists.txt.

# Adds every CMakeLists.txt-bearing child of `dir` in `children`, in order, skipping absent ones,
# so a folder can land without touching its parent.
function(qv_add_subdirs)
  foreach(child ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qv_qt_target(target): turns on moc for a Qt-using target.
function(qv_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# Test executables. Linking one sanitized executable per test file made most of the build
# time, so the test files of a folder that link the same libraries share one executable
# (EXECUTABLE e), and CTest still runs each file as its own test, in parallel with the others:
# the executable with --qv-test-file=<file> runs only the tests defined in that file.
#
# qv_test(NAME n SOURCES ... LIBS ... [EXECUTABLE e] [LABELS unit|ui|integration] [GUI]
#         [DEFINITIONS ...] [INCLUDES ...] [DEPENDS ...] [TIMEOUT s] [PROPERTIES ...])
# GUI tests get a QApplication on the offscreen platform; the others a QCoreApplication.
# Without EXECUTABLE the test gets an executable of its own, named n. LIBS, DEFINITIONS,
# INCLUDES and DEPENDS go to the executable (so to every test in it); PROPERTIES are extra
# CTest properties of this test only. Sets QV_TEST_TARGET to the executable's target.
function(qv_test)
  cmake_parse_arguments(T "GUI" "NAME;EXECUTABLE;TIMEOUT" "SOURCES;LIBS;LABELS;DEFINITIONS;INCLUDES;DEPENDS;PROPERTIES" ${ARGN})
  if(T_GUI)
    set(main qv_testmain_gui)
  else()
    set(main qv_testmain)
  endif()
  _qv_test_target("${T_NAME}" "${T_EXECUTABLE}" ${main})
  # The sanitizer build's Qt tests do their work in the libraries they test: their own
  # code compiles a quarter faster unoptimised and runs as fast. (The model runtime's
  # plain tests keep the optimiser: they compute references themselves.)
  if(QV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  set(QV_TEST_TARGET ${target} PARENT_SCOPE)
endfunction()

# qv_plain_test(NAME n SOURCES ... LIBS ... [EXECUTABLE e] ...): the same with no Qt (ml, sws).
function(qv_plain_test)
  cmake_parse_arguments(T "" "NAME;EXECUTABLE;TIMEOUT" "SOURCES;LIBS;LABELS;DEFINITIONS;INCLUDES;DEPENDS;PROPERTIES" ${ARGN})
  _qv_test_target("${T_NAME}" "${T_EXECUTABLE}" qv_testmain_plain)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  set(QV_TEST_TARGET ${target} PARENT_SCOPE)
endfunction()

# Creates or extends the executable for one test (uses the caller's T_* variables) and
# registers the test; sets `target` in the caller.
macro(_qv_test_target name executable main)
  if(NOT "${executable}" STREQUAL "")
    set(target ${executable})
  else()
    set(target ${name})
  endif()
  if(NOT TARGET ${target})
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${main})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    qv_unity(${target})
  else()
    target_sources(${target} PRIVATE ${T_SOURCES})
    qv_unity_skip_unfriendly(${T_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_INCLUDES)
    target_include_directories(${target} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  if(NOT "${executable}" STREQUAL "")
    set(files "")
    foreach(src ${T_SOURCES})
      get_filename_component(file ${src} NAME)
      if(file MATCHES "_test\\.cpp$")
        list(APPEND files ${file})
      endif()
    endforeach()
    list(JOIN files "," files)
    add_test(NAME ${name} COMMAND ${target} --qv-test-file=${files})
  else()
    add_test(NAME ${name} COMMAND ${target})
  endif()
endmacro()

# Unity build for a target whose files mostly parse the same large headers (Qt, QCoro, GoogleTest,
# the application state): a few files per translation unit parse them and emit their inline code
# once instead of once per file.
option(QV_UNITY "Build the libraries and test executables as unity builds" ON)
function(qv_unity target)
  if(QV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    # GCC warns when a type in one file's anonymous namespace ends up in a coroutine frame or
    # member declared in another file of the same unit; each unit is still one object file.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    get_target_property(sources ${target} SOURCES)
    qv_unity_skip_unfriendly(${sources})
  endif()
endfunction()

# X11's, AT-SPI's and GLib's headers define macros (None, Bool, Status, signals) that break any
# Qt header parsed after them in the same unit, so the files that include them, directly or
# through the test desktop's helpers, build on their own.
set(QV_UNITY_UNFRIENDLY_INCLUDE
  "#include [<\"]((X11|atspi|gio|libecal|libedataserver)/|glib|([a-z_]+/)*(test_desktop|xvfb_server|quorvel_desktop_fixture|take_rig)\\.h)")
function(qv_unity_skip_unfriendly)
  if(NOT QV_UNITY)
    return()
  endif()
  foreach(src ${ARGN})
    get_filename_component(path ${src} ABSOLUTE)
    if(NOT path MATCHES "\\.(c|cpp)$" OR NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} hits REGEX "${QV_UNITY_UNFRIENDLY_INCLUDE}" LIMIT_COUNT 1)
    if(hits)
      set_source_files_properties(${path} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
