# The engine as an SDK: the subsystem libraries combined into libvelk (no
# SDL) and libvelk-sdl (platform layer, sound back ends, display buffer),
# each shared (only the public C API exported) and static, installed with
# the headers, the tools, pkg-config files and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELK_CORE_COMPONENTS velk_base velk_video velk_audio velk_engine velk_convert)
set(VELK_SDL_COMPONENTS velk_platform velk_sound velk_display)
set(VELK_CORE_HEADERS version.h movie.h playback.h stats.h convert.h pull_sound.h)
set(VELK_SDL_HEADERS sound.h display.h)

function(velk_existing out)
  set(result "")
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND result ${lib})
      endif()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The functions a set of public headers declares: lines that start a
# declaration "type Name(" outside comments and typedefs.
function(velk_header_functions out)
  set(names "")
  foreach(header ${ARGN})
    set(path ${PROJECT_SOURCE_DIR}/include/velk/${header})
    if(header STREQUAL "version.h")
      set(path ${PROJECT_BINARY_DIR}/include/velk/version.h)
    endif()
    if(NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} lines REGEX "^[A-Za-z_][A-Za-z0-9_ ]*[ *]+[A-Z][A-Za-z0-9_]*\\(")
    foreach(line ${lines})
      if(line MATCHES "^typedef" OR line MATCHES "^#")
        continue()
      endif()
      string(REGEX MATCH "([A-Z][A-Za-z0-9_]*)\\(" name "${line}")
      list(APPEND names ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# velk_sdk_library(name OUTPUT file HEADERS h... COMPONENTS lib... [LINK lib...])
function(velk_sdk_library name)
  cmake_parse_arguments(ARG "" "OUTPUT" "HEADERS;COMPONENTS;LINK" ${ARGN})
  velk_existing(components ${ARG_COMPONENTS})
  if(NOT components)
    return()
  endif()
  velk_header_functions(functions ${ARG_HEADERS})
  list(JOIN functions ";\n    " globals)
  set(map ${PROJECT_BINARY_DIR}/sdk/${name}.map)
  file(WRITE ${map} "VELK_${PROJECT_VERSION_MAJOR} {\n  global:\n    ${globals};\n  local: *;\n};\n")

  add_library(${name} SHARED ${PROJECT_SOURCE_DIR}/cmake/sdk_stub.c)
  # The archives by file, not as targets: their own dependencies on each
  # other must not pull a second, partial copy in.
  set(archives "")
  foreach(lib ${components})
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  add_dependencies(${name} ${components})
  target_link_libraries(${name} PRIVATE
      -Wl,--whole-archive ${archives} -Wl,--no-whole-archive ${ARG_LINK})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
      LINKER_LANGUAGE CXX OUTPUT_NAME ${ARG_OUTPUT} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      LINK_DEPENDS ${map} LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sdk)

  # The static form: one archive of every component's objects.
  set(archive ${PROJECT_BINARY_DIR}/sdk/lib${ARG_OUTPUT}.a)
  set(script "CREATE ${archive}\n")
  foreach(lib ${components})
    string(APPEND script "ADDLIB $<TARGET_FILE:${lib}>\n")
  endforeach()
  string(APPEND script "SAVE\nEND\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/sdk/${name}_static.mri CONTENT "${script}")
  add_custom_command(OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
      COMMAND ${CMAKE_AR} -M < ${PROJECT_BINARY_DIR}/sdk/${name}_static.mri
      DEPENDS ${components} ${archives}
      COMMENT "Combining ${components} into lib${ARG_OUTPUT}.a" VERBATIM)
  add_custom_target(${name}_static ALL DEPENDS ${archive})

  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${archive} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(header ${ARG_HEADERS})
    if(EXISTS ${PROJECT_SOURCE_DIR}/include/velk/${header})
      install(FILES ${PROJECT_SOURCE_DIR}/include/velk/${header}
              DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velk)
    endif()
  endforeach()
endfunction()

velk_sdk_library(velk OUTPUT velk HEADERS ${VELK_CORE_HEADERS}
    COMPONENTS ${VELK_CORE_COMPONENTS} LINK Threads::Threads)
install(FILES ${PROJECT_BINARY_DIR}/include/velk/version.h include/velk/velk.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velk)
set(VELK_HAS_SDL OFF)
velk_existing(sdl_built velk_sound velk_display)
if(sdl_built)
  set(VELK_HAS_SDL ON)
  # SDL2's imported target is scoped to the folders that found it.
  find_package(SDL2 REQUIRED)
  velk_sdk_library(velk_sdl OUTPUT velk-sdl HEADERS ${VELK_SDL_HEADERS}
      COMPONENTS ${VELK_SDL_COMPONENTS} LINK velk SDL2::SDL2 Threads::Threads)
endif()

# Tools.
foreach(tool velkinfo velkdec velkenc velkplay velkbundle)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# pkg-config and the CMake package.
configure_file(${PROJECT_SOURCE_DIR}/cmake/velk.pc.in ${PROJECT_BINARY_DIR}/sdk/velk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/velk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(VELK_HAS_SDL)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velk-sdl.pc.in ${PROJECT_BINARY_DIR}/sdk/velk-sdl.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdk/velk-sdl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelkConfig.cmake.in
    ${PROJECT_BINARY_DIR}/sdk/VelkConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velk
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/VelkConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdk/VelkConfig.cmake
        ${PROJECT_BINARY_DIR}/sdk/VelkConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velk)

# cpack -G DEB in the build folder makes a Debian package of the install.
set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VENDOR "Velk")
set(CPACK_PACKAGE_CONTACT "Velk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velk movie engine, codec tools and player")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
