# One static library per source area, with its tests beside the code.
#
#   qmx_area(NAME <lib> DIRS <folders...> [DEPS <targets...>] [TEST_DEPS <targets...>]
#            [TEST_WRAPPER <command...>] [LABELS <labels...>] [COST <seconds>] [WINDOW])
#
# Sources: every *.cpp under DIRS except *_test.cpp.
# Tests:   every *_test.cpp under DIRS, in one GoogleTest binary <lib>_tests,
#          registered as one CTest test (run through TEST_WRAPPER when given).
#          WINDOW marks an area only built with the window; the tests of the
#          others are left out with QMX_BACKEND_TESTS off. COST, about how long
#          the tests take, lets ctest start the longest first on a fresh build.

# The outside headers most sources pull in, parsed once per target with QMX_PCH.
set(QMX_PCH_HEADERS <nlohmann/json.hpp>)
set(QMX_PCH_TEST_HEADERS ${QMX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# A precompiled header costs about what parsing it in three or four sources does,
# so a target with few sources goes without.
function(qmx_precompile target sources)
  list(LENGTH sources n)
  if(QMX_PCH AND n GREATER_EQUAL 6)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(qmx_area)
  cmake_parse_arguments(A "WINDOW" "NAME;COST" "DIRS;DEPS;TEST_DEPS;TEST_WRAPPER;LABELS" ${ARGN})
  set(globs "")
  foreach(d IN LISTS A_DIRS)
    list(APPEND globs ${d}/*.cpp)
  endforeach()
  file(GLOB_RECURSE all_cpp CONFIGURE_DEPENDS ${globs})
  set(src "")
  set(tests "")
  foreach(f IN LISTS all_cpp)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND src ${f})
    endif()
  endforeach()
  if(src)
    add_library(${A_NAME} STATIC ${src})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
    qmx_precompile(${A_NAME} "${src}" ${QMX_PCH_HEADERS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
  if(tests AND BUILD_TESTING AND (QMX_BACKEND_TESTS OR A_WINDOW))
    add_executable(${A_NAME}_tests ${tests})
    target_link_libraries(${A_NAME}_tests PRIVATE ${A_NAME} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    qmx_precompile(${A_NAME}_tests "${tests}" ${QMX_PCH_TEST_HEADERS})
    add_test(NAME ${A_NAME} COMMAND ${A_TEST_WRAPPER} $<TARGET_FILE:${A_NAME}_tests>)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 600)
    if(A_COST)
      set_tests_properties(${A_NAME} PROPERTIES COST ${A_COST})
    endif()
  endif()
endfunction()
