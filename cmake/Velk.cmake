# Helpers that keep every subsystem's CMakeLists.txt to a line or two.
# Sources are globbed so that adding a file needs no build edit.

# The layering, bottom up: what each folder may be built on (the whole set
# beneath it, not only its direct dependencies). A library's DEPS must come
# from its row; a folder without a row (velkplay, tools) may use anything.
set(VELK_BELOW_base "")
set(VELK_BELOW_video base)
set(VELK_BELOW_audio base)
set(VELK_BELOW_engine base video audio)
set(VELK_BELOW_convert base video audio engine)
set(VELK_BELOW_platform base)
set(VELK_BELOW_sound base video audio engine convert platform)
set(VELK_BELOW_display base video audio engine convert platform)
set(VELK_BELOW_encoder base video audio engine)

# Fails the configure step when <layer> declares a project library that its
# row of the layering does not admit.
function(velk_check_layer layer)
  if(NOT DEFINED VELK_BELOW_${layer})
    return()
  endif()
  foreach(dep ${ARGN})
    if(dep MATCHES "^velk_(.+)$")
      list(FIND VELK_BELOW_${layer} "${CMAKE_MATCH_1}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${layer} may not depend on ${dep}: ${layer} is built on "
                            "'${VELK_BELOW_${layer}}' only (layering in cmake/Velk.cmake)")
      endif()
    endif()
  endforeach()
endfunction()

# Records the project libraries a target names so that velk_check_deps can
# fail loudly on one that does not exist once every folder is configured
# (a folder may name a subsystem configured after it). Other names pass
# through unchanged.
function(velk_resolve_deps out)
  foreach(dep ${ARGN})
    if(dep MATCHES "^velk_")
      set_property(GLOBAL APPEND PROPERTY VELK_NAMED_DEPS "${dep}")
    endif()
  endforeach()
  set(${out} "${ARGN}" PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(velk_check_deps)
  get_property(named GLOBAL PROPERTY VELK_NAMED_DEPS)
  list(REMOVE_DUPLICATES named)
  foreach(dep ${named})
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${dep} is named as a dependency but no folder builds it")
    endif()
  endforeach()
endfunction()

# velk_library(name [DEPS lib...]): static library velk_<name> from every
# .cpp/.c under the calling folder; a folder with no sources yet gives an
# interface library, so that what is built on it configures already.
function(velk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_check_layer(${name} ${ARG_DEPS})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  find_package(Threads REQUIRED)
  if(NOT srcs)
    add_library(velk_${name} INTERFACE)
    target_include_directories(velk_${name} INTERFACE
        ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR})
    target_link_libraries(velk_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(velk_${name} STATIC ${srcs})
  target_include_directories(velk_${name} PUBLIC
      ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR})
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

# velk_test(name [DEPS lib...] [OWN_MAIN]): one GoogleTest executable
# test_<name> from tests/<name>/*.cpp, registered with CTest. OWN_MAIN: the
# folder brings its main() (which runs the tests unless asked otherwise).
function(velk_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(test_${name} PRIVATE GTest::gtest_main)
  endif()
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
