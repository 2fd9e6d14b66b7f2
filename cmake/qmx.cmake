# One static library per source area, with its tests beside the code.
#
#   qmx_area(NAME <lib> DIRS <folders...> [DEPS <targets...>] [TEST_DEPS <targets...>]
#            [TEST_WRAPPER <command...>] [LABELS <labels...>])
#
# Sources: every *.cpp under DIRS except *_test.cpp and *_bench.cpp.
# Tests:   every *_test.cpp under DIRS, in one GoogleTest binary <lib>_tests,
#          registered as one CTest test (run through TEST_WRAPPER when given).
function(qmx_area)
  cmake_parse_arguments(A "" "NAME" "DIRS;DEPS;TEST_DEPS;TEST_WRAPPER;LABELS" ${ARGN})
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
    elseif(NOT f MATCHES "_bench\\.cpp$")
      list(APPEND src ${f})
    endif()
  endforeach()
  if(src)
    add_library(${A_NAME} STATIC ${src})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
  if(tests AND BUILD_TESTING)
    add_executable(${A_NAME}_tests ${tests})
    target_link_libraries(${A_NAME}_tests PRIVATE ${A_NAME} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${A_NAME} COMMAND ${A_TEST_WRAPPER} $<TARGET_FILE:${A_NAME}_tests>)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 600)
  endif()
endfunction()
