# One static library per source area, with its tests beside the code.
#
#   qmx_area(NAME <lib> DIRS <folders...> [ROOT <folder>] [DEPS <targets...>]
#            [TEST_DEPS <targets...>] [TEST_WRAPPER <command...>] [LABELS <labels...>]
#            [COST <seconds>] [WINDOW])
#
# Sources: every *.cpp under DIRS except *_test.cpp.
# Headers: named from ROOT (default src), e.g. "model/order.hpp". The library
#          and whatever links it include from a root of its own holding only
#          its DIRS, beside the roots of its DEPS: a header of an area above
#          it is not found. Each header also compiles alone against that root
#          (<lib>_headers_alone; a *test_support.hpp with the tests' DEPS, in
#          <lib>_test_headers_alone), so one only a higher area includes
#          cannot reach up either.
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

# An include root holding only the given folders (or files), each under its
# path from `from`: qmx_include_root(<out-var> <name> <from> <paths...>).
function(qmx_include_root out name from)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${name})
  foreach(p IN LISTS ARGN)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/${from} ${CMAKE_CURRENT_SOURCE_DIR}/${p})
    get_filename_component(parent ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${p} ${root}/${rel} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Each library links whole with only what lies below it, so a call up into
# an area above is a link error: qmx_link_alone(<libs...>).
function(qmx_link_alone)
  set(main ${CMAKE_BINARY_DIR}/link_alone.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  foreach(lib IN LISTS ARGN)
    add_executable(${lib}_alone ${main})
    target_link_libraries(${lib}_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# One source per header under the given folders, including that header alone
# by its name from root: qmx_header_sources(<out-var> <lib> <root> <folders...>).
function(qmx_header_sources out_var lib from)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/headers_alone/${lib})
  set(sources "")
  foreach(d IN LISTS ARGN)
    file(GLOB_RECURSE headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${from} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.hpp)
    foreach(h IN LISTS headers)
      string(MAKE_C_IDENTIFIER ${h} name)
      set(source ${out}/${name}.cpp)
      if(NOT EXISTS ${source})
        file(WRITE ${source} "#include \"${h}\"\n")
      endif()
      list(APPEND sources ${source})
    endforeach()
  endforeach()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# Each of those sources compiles seeing only what the given libraries give:
# qmx_headers_alone(<target> "<sources>" <libs...>).
function(qmx_headers_alone target sources)
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_link_libraries(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(qmx_area)
  cmake_parse_arguments(A "WINDOW" "NAME;COST;ROOT" "DIRS;DEPS;TEST_DEPS;TEST_WRAPPER;LABELS" ${ARGN})
  if(NOT A_ROOT)
    set(A_ROOT src)
  endif()
  qmx_include_root(root ${A_NAME} ${A_ROOT} ${A_DIRS})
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
    target_include_directories(${A_NAME} PUBLIC ${root})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
    qmx_precompile(${A_NAME} "${src}" ${QMX_PCH_HEADERS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${root})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
  # A *test_support.hpp belongs to the tests, and sees what they see.
  qmx_header_sources(headers ${A_NAME} ${A_ROOT} ${A_DIRS})
  set(test_headers ${headers})
  list(FILTER headers EXCLUDE REGEX "test_support_hpp\\.cpp$")
  list(FILTER test_headers INCLUDE REGEX "test_support_hpp\\.cpp$")
  qmx_headers_alone(${A_NAME}_headers_alone "${headers}" ${A_NAME})
  if(tests AND BUILD_TESTING AND (QMX_BACKEND_TESTS OR A_WINDOW))
    qmx_headers_alone(${A_NAME}_test_headers_alone "${test_headers}" ${A_NAME} ${A_TEST_DEPS} GTest::gmock)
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
