# Warnings, sanitizers and the helpers the folders use to declare targets.

if(ORV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORV_SANITIZE must be empty, address or thread")
endif()

if(ORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORV_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors on our own code.
function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

find_package(Threads REQUIRED)
if(WIN32)
  # Everything static: the DLLs and test programs need no toolchain DLL.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # GoogleTest built from its sources for the target (Debian's libgtest-dev ships them).
  set(ORV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows test programs")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ORV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Unoptimised: GoogleTest's one large source then compiles in two thirds of the time.
  target_compile_options(gtest PRIVATE -O0 -g0)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  if(NOT ORV_FUZZ)
    find_package(GTest REQUIRED)
  endif()
endif()

# orv_test_properties(NAME labels...): the labels of a test (and "windows" on
# that target), its time limit, and the leak checker's suppressions.
function(orv_test_properties name)
  set(labels ${ARGN})
  if(WIN32)
    list(APPEND labels windows)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
  if(ORV_SANITIZE STREQUAL "address")
    # fontconfig keeps its parsed configuration for the life of the process.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  elseif(ORV_SANITIZE STREQUAL "thread")
    # FFmpeg's threads hand their buffers over where the race detector cannot see.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
endfunction()

# orv_gtest(NAME LABEL labels... SOURCES ... LIBS ...): one test program, one CTest entry.
function(orv_gtest name)
  cmake_parse_arguments(T "" "" "LABEL;SOURCES;LIBS" ${ARGN})
  if(ORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  orv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(WIN32)
    # The toolchain's Windows, DirectShow and GDI+ headers with GoogleTest's take half of a test
    # file's compile time: precompiled once, by the first test program, for all of them.
    get_property(pch_origin GLOBAL PROPERTY ORV_TEST_PCH)
    if(pch_origin)
      target_precompile_headers(${name} REUSE_FROM ${pch_origin})
    else()
      target_precompile_headers(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
                                "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/include/orvwin.h>")
      set_property(GLOBAL PROPERTY ORV_TEST_PCH ${name})
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  orv_test_properties(${name} ${T_LABEL})
endfunction()

# orv_library_suite(TEST LIBRARY DEFINE): the test program TEST loads the filter
# library LIBRARY by the path in the macro DEFINE; it has the common test helpers.
function(orv_library_suite test library define)
  if(NOT TARGET ${test})
    return()
  endif()
  target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  add_dependencies(${test} ${library})
  target_compile_definitions(${test} PRIVATE ${define}="$<TARGET_FILE:${library}>")
endfunction()

# orv_c_client_test(NAME SOURCE LIBRARY LABEL labels...): a client in C against
# the public headers, loading the filter library LIBRARY by its path.
function(orv_c_client_test name source library)
  cmake_parse_arguments(C "" "" "LABEL" ${ARGN})
  if(ORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  set_target_properties(${name} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_link_libraries(${name} PRIVATE orvpublic)
  add_dependencies(${name} ${library})
  add_test(NAME ${name} COMMAND ${name} $<TARGET_FILE:${library}>)
  orv_test_properties(${name} ${C_LABEL})
endfunction()

# orv_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with ORV_FUZZ.
function(orv_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  orv_warnings(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORV_FUZZ_TARGETS ${name})
endfunction()

# orv_filter_module(NAME OBJECTS objlib LIBS ...): a filter library (an
# in-process COM server) from the filter's object library, exporting the four
# COM entry points and nothing else; listed for the scripts.
function(orv_filter_module name)
  cmake_parse_arguments(M "" "OBJECTS" "LIBS" ${ARGN})
  add_library(${name} MODULE $<TARGET_OBJECTS:${M_OBJECTS}>)
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.def)
    # The .def names the stdcall entry points undecorated.
    target_link_options(${name} PRIVATE "LINKER:--enable-stdcall-fixup")
  else()
    target_link_options(${name} PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/exports.map")
    if(NOT ORV_FUZZ)  # clang links no sanitizer runtime into shared libraries
      target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORV_FILTER_LIBS ${name})
endfunction()
