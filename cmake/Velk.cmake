# Helpers that keep every subsystem's CMakeLists.txt to a line or two.
# Sources are globbed so that adding a file needs no build edit.

# Project libraries named in DEPS are linked once they exist, so a folder can
# name a subsystem that has not landed yet.
function(velk_resolve_deps out)
  set(result "")
  foreach(dep ${ARGN})
    if(dep MATCHES "^velk_")
      list(APPEND result "$<TARGET_NAME_IF_EXISTS:${dep}>")
    else()
      list(APPEND result "${dep}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# velk_library(name [DEPS lib...]): static library velk_<name> from every
# .cpp/.c under the calling folder.
function(velk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(velk_${name} STATIC ${srcs})
  target_include_directories(velk_${name} PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR})
  find_package(Threads REQUIRED)
  target_link_libraries(velk_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(VELK_FUZZ)
    # Coverage feedback for the fuzzers comes from the libraries under test.
    target_compile_options(velk_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# velk_tool(name [DEPS lib...]): executable from the calling folder.
function(velk_tool name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# velk_test(name [DEPS lib...]): one GoogleTest executable test_<name> from
# tests/<name>/*.cpp, registered with CTest.
function(velk_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
      VELK_TEST_BIN_DIR="${PROJECT_BINARY_DIR}/bin" VELK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Tests that run the command-line tools need them built first.
  foreach(tool velkinfo velkdec velkenc)
    if(TARGET ${tool})
      add_dependencies(test_${name} ${tool})
    endif()
  endforeach()
  # Parameterised cases are named by their name generators, not by a dump
  # of the parameter bytes.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${name})
endfunction()

# velk_bench(name [DEPS lib...]): Google Benchmark executable bench_<name>.
function(velk_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${name} ${srcs})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# velk_fuzz(name SOURCE file [DEPS lib...]): libFuzzer target fuzz_<name>.
function(velk_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# Adds every immediate subfolder of the calling folder that has a CMakeLists.txt.
function(velk_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
