# Helpers that keep every subsystem's CMakeLists.txt to a line or two.
# Sources are globbed so that adding a file needs no build edit.

# The layering, bottom up: what each folder may be built on (the whole set
# beneath it, not only its direct dependencies). A library may declare and
# include only its own folder and its row; a folder without a row (velkplay,
# tools) may use anything. Both are checked: DEPS when configuring, the
# #include lines of every source and header when building.
set(VELK_BELOW_base "")
set(VELK_BELOW_video base)
set(VELK_BELOW_audio base)
set(VELK_BELOW_engine base video audio)
set(VELK_BELOW_convert base video audio engine)
set(VELK_BELOW_platform base)
set(VELK_BELOW_sound base video audio engine convert platform)
set(VELK_BELOW_display base video audio engine convert platform)
set(VELK_BELOW_encoder base video audio engine)
# tests/<subsystem> uses its subsystem, the subsystem's row and these aids
# (the encoder builds the movies that decoder and conversion tests read).
# Test folders that are not a subsystem name the one they sit on.
set(VELK_TEST_AIDS encoder)
set(VELK_TEST_ON_dsp convert)
set(VELK_PROJECT_FOLDERS base video audio engine convert platform sound display encoder tools velkplay)

# Fails the configure step when `layer` (allowed: its own folder and
# `allowed`) declares a project library outside them.
function(velk_check_layer layer allowed)
  foreach(dep ${ARGN})
    if(dep MATCHES "^velk_(.+)$" AND NOT CMAKE_MATCH_1 IN_LIST allowed)
      message(FATAL_ERROR "${layer} may not depend on ${dep}: it is built on '${allowed}' only "
                          "(layering in cmake/Velk.cmake)")
    endif()
  endforeach()
endfunction()

# Makes `target` fail to build when one of `files` includes a header of a
# project folder outside `allowed`.
function(velk_check_includes target layer allowed)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering.txt)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_layering.stamp)
  string(JOIN "\n" body "${layer} ${allowed}" ${ARGN})
  string(REPLACE ";" " " body "${body}")
  file(CONFIGURE OUTPUT ${list} CONTENT "${body}\n")
  add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DLIST=${list} -DSTAMP=${stamp} "-DFOLDERS=${VELK_PROJECT_FOLDERS}"
              -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
      DEPENDS ${ARGN} ${list} ${PROJECT_SOURCE_DIR}/cmake/CheckLayering.cmake
      COMMENT "Checking the includes of ${target} against the layering" VERBATIM)
  add_custom_target(${target}_layering DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layering)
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

# The calling folder's sources (out) and headers (out_headers).
macro(velk_glob_sources out)
  file(GLOB_RECURSE ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE ${out}_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
endmacro()

# velk_library(name [DEPS lib...]): static library velk_<name> from every
# .cpp/.c under the calling folder; a folder with no sources yet gives an
# interface library, so that what is built on it configures already.
function(velk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(DEFINED VELK_BELOW_${name})
    velk_check_layer(${name} "${VELK_BELOW_${name}}" ${ARG_DEPS})
  endif()
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  velk_glob_sources(srcs)
  find_package(Threads REQUIRED)
  set(scope PUBLIC)
  if(srcs)
    add_library(velk_${name} STATIC ${srcs})
    if(VELK_FUZZ)
      # Coverage feedback for the fuzzers comes from the libraries under test.
      target_compile_options(velk_${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(DEFINED VELK_BELOW_${name})
      velk_check_includes(velk_${name} ${name} "${name};${VELK_BELOW_${name}}" ${srcs} ${srcs_headers})
    endif()
  else()
    add_library(velk_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(velk_${name} ${scope}
      ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include ${PROJECT_SOURCE_DIR})
  target_link_libraries(velk_${name} ${scope} ${ARG_DEPS} Threads::Threads)
endfunction()

# velk_tool(name [DEPS lib...]): executable from the calling folder.
function(velk_tool name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  velk_glob_sources(srcs)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# velk_test(name [DEPS lib...] [OWN_MAIN]): one GoogleTest executable
# test_<name> from tests/<name>/*.cpp, registered with CTest; held to the
# layering of the subsystem it tests. OWN_MAIN: the folder brings its main()
# (which runs the tests unless asked otherwise).
function(velk_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "DEPS" ${ARGN})
  set(layer ${name})
  if(DEFINED VELK_TEST_ON_${name})
    set(layer ${VELK_TEST_ON_${name}})
  endif()
  set(allowed "")
  if(DEFINED VELK_BELOW_${layer})
    set(allowed ${layer} ${VELK_BELOW_${layer}} ${VELK_TEST_AIDS})
    list(REMOVE_DUPLICATES allowed)
    velk_check_layer(tests/${name} "${allowed}" ${ARG_DEPS})
  endif()
  velk_resolve_deps(ARG_DEPS ${ARG_DEPS})
  velk_glob_sources(srcs)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  if(allowed)
    velk_check_includes(test_${name} tests/${name} "${allowed}" ${srcs} ${srcs_headers})
  endif()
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
  velk_glob_sources(srcs)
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
