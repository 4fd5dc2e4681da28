# vyx_library(NAME DIRS d1 d2 ... [FILES f1 ...] [MODULE] [DEPS ...]): a static
# library from the .cpp files of source folders (each folder adds its win32/
# or posix/ half) and of single files (paths relative to src/). Globbing
# keeps the folders' owners from editing one shared list.
function(vyx_library name)
  cmake_parse_arguments(ARG "MODULE" "" "DIRS;FILES;DEPS" ${ARGN})
  set(srcs)
  foreach(f ${ARG_FILES})
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  foreach(dir ${ARG_DIRS})
    file(GLOB part CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(VYX_WINDOWS)
      file(GLOB half CONFIGURE_DEPENDS ${dir}/win32/*.cpp)
    else()
      file(GLOB half CONFIGURE_DEPENDS ${dir}/posix/*.cpp)
    endif()
    list(APPEND srcs ${part} ${half})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_MODULE)
    target_compile_options(${name} PRIVATE ${VYX_MODULE_FLAGS})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# vyx_test(NAME SOURCES... LIBS ...): one GoogleTest executable = one CTest entry
# natively. On Windows every program start under Wine (emulated, on hosts
# that cannot run 32-bit code) costs about a minute of processor time, so by
# default (VYX_WINE_BUNDLE) the Windows tests are linked into three programs
# (windows_core_tests.exe, windows_decode_tests.exe,
# windows_archive_tests.exe), each started once; NAME is then an object
# library (target_* commands on it still work) and tests/CMakeLists.txt makes
# the programs.
function(vyx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  # Several people work in one tree: a test whose sources are still being
  # written is left out with a warning instead of breaking everyone's build.
  foreach(src ${ARG_SOURCES})
    if(src MATCHES "^\\$<")
      continue()  # generator expressions (object libraries) resolve at build time
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src} AND NOT src MATCHES "${CMAKE_BINARY_DIR}")
      message(WARNING "${name} left out: ${src} does not exist")
      return()
    endif()
  endforeach()
  if(VYX_WINDOWS AND VYX_WINE_BUNDLE)
    # A few programs rather than one: each is one Wine start, they can run
    # side by side, and a crash of one loses only its own results.
    get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(area MATCHES "^(crypt|unpack|filters|ppm|lzenc|fuzz_replay)$")
      set(group decode)
    elseif(area MATCHES "^(archive|extract|builder)$")
      set(group archive)
    else()
      set(group core)
    endif()
    add_library(${name} OBJECT ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY VYX_BUNDLE_GROUPS ${group})
    set_property(GLOBAL APPEND PROPERTY VYX_BUNDLE_TESTS_${group} ${name})
    set_property(GLOBAL APPEND PROPERTY VYX_BUNDLE_LIBS_${group} ${ARG_LIBS})
  else()
    add_executable(${name} ${ARG_SOURCES})
    vyx_add_test(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyx_gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Module classes carry no type information, so test classes that derive
  # from them (fake front ends, fake I/O) must not ask for any either.
  target_compile_options(${name} PRIVATE -fno-rtti)
endfunction()

# The CTest entry of a test program, with the environment every test sees.
function(vyx_add_test name)
  add_test(NAME ${name} COMMAND ${name})
  set(env "VYX_SOURCE_DIR=${PROJECT_SOURCE_DIR};VYX_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(VYX_INSTALLER_MODULE)
    list(APPEND env "VYX_INSTALLER_MODULE=${VYX_INSTALLER_MODULE}")
  endif()
  if(VYX_WINDOWS)
    # Chinese locale: Wine's ANSI code page becomes 936, so double-byte
    # walking is exercised for real.
    list(APPEND env "LC_ALL=zh_CN.UTF-8" "WINEDEBUG=-all")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
