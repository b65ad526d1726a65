# kvpx_library(NAME <target> [DEPS <targets/libs>...])
# Builds every *.cpp of the calling folder (not main.cpp, which belongs to a program) into one static
# library. Includes are written from the repository root: #include "platform/clock.h".
function(kvpx_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# kvpx_test(NAME <target> [DEPS ...]): every *.cpp of the calling test folder into one GoogleTest
# program, each test discovered by CTest and run in a process of its own.
function(kvpx_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} kvpx_testsupport GTest::gtest GTest::gtest_main
    GTest::gmock)
  target_compile_definitions(${ARG_NAME} PRIVATE
    KVPX_BINARY_DIR="${CMAKE_BINARY_DIR}" KVPX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
