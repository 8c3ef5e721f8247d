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

# qv_test(NAME n SOURCES ... LIBS ... [LABELS unit|ui|integration] [GUI])
# One executable per test file group, run by CTest. GUI tests get a QApplication on the
# offscreen platform; the others a QCoreApplication.
function(qv_test)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE qv_testmain_gui)
  else()
    target_link_libraries(${T_NAME} PRIVATE qv_testmain)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen")
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()

# qv_plain_test(NAME n SOURCES ... LIBS ...): a GoogleTest executable with no Qt (ml, sws).
function(qv_plain_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()
