enable_testing()

# oravel_build_paths(target NAME="VALUE" ...)
# Gives the target's sources NAME, an expression naming a constant string that holds VALUE: a path
# of this clone, generator expressions allowed (declared in tests/support/build_paths.h, which a
# source using NAME includes). The values are written into one small file per target; the
# target's own sources stay the same in every clone, so the compiler cache serves them to a clone
# in another folder. One call per target.
function(oravel_build_paths target)
  set(_content "// Written by the build: paths of this clone that ${target} uses.\n")
  foreach(_definition IN LISTS ARGN)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" _name "${_definition}")
    string(REGEX REPLACE "^[^=]*=" "" _value "${_definition}")
    string(APPEND _content "extern const char* const oravelBuildPath_${_name};\n"
                           "const char* const oravelBuildPath_${_name} = ${_value};\n")
    target_compile_definitions(${target} PRIVATE "${_name}=oravelBuildPath_${_name}")
  endforeach()
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp)
  file(GENERATE OUTPUT ${_file} CONTENT "${_content}")
  target_sources(${target} PRIVATE ${_file})
endfunction()

# oravel_test_code_flags(target)
# The tests' own code is built unoptimised with line tables only, whatever the configuration:
# GoogleTest's and the JSON library's templates make it slow to compile, and nothing is gained by
# optimising it (a test batch: 26 s at -O1, 19 s at -O0, the tests taking as long). The code under
# test keeps the configuration's flags. GCC's flow-based warnings do not look at unoptimised code;
# clang's, which do, still read the tests' code in the sanitizer builds.
function(oravel_test_code_flags target)
  if(ORAVEL_FUZZ)
    return()
  endif()
  target_compile_options(${target} PRIVATE -O0 -g1)
  if(TARGET oravel_test_headers)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:-include-pch;$<TARGET_OBJECTS:oravel_test_headers>>")
    add_dependencies(${target} oravel_test_headers_built)
    set_property(GLOBAL APPEND PROPERTY ORAVEL_TEST_HEADERS_USERS ${target})
  endif()
endfunction()

# The sources of the targets that use the precompiled test headers are compiled again when they
# change; called once, after every add_subdirectory and the unity build.
function(oravel_test_headers_dependencies)
  get_property(_users GLOBAL PROPERTY ORAVEL_TEST_HEADERS_USERS)
  foreach(_target IN LISTS _users)
    get_target_property(_sources ${_target} SOURCES)
    set_property(SOURCE ${_sources} TARGET_DIRECTORY ${_target} APPEND PROPERTY OBJECT_DEPENDS ${ORAVEL_TEST_HEADERS_STAMP})
  endforeach()
endfunction()

# The tests' headers precompiled, in the clang builds (the sanitizer builds): GoogleTest and
# GoogleMock, the JSON and HTTP libraries and the standard headers the tests use, which every test
# source parses again otherwise (clang: a test batch in 16 s instead of 22 s; GCC gains nothing
# from its precompiled headers here, so the normal build does without). The tests' sources get it
# through -include-pch (oravel_test_code_flags), so their own includes of these headers cost
# nothing.
# It is made from system headers alone, GoogleMock's as the main file and the others as forced
# includes, so that it records no path of this clone: the compiler cache serves it, and the test
# sources compiled with it, to a clone in any folder.
if(ORAVEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_file(ORAVEL_GMOCK_HEADER gmock/gmock.h REQUIRED NO_CACHE)
  add_library(oravel_test_headers OBJECT ${ORAVEL_GMOCK_HEADER})
  set_source_files_properties(${ORAVEL_GMOCK_HEADER} TARGET_DIRECTORY oravel_test_headers PROPERTIES LANGUAGE CXX)
  # Linked for their definitions (the HTTP library's features, GoogleTest's threads), which must
  # be those of the test sources.
  target_link_libraries(oravel_test_headers PRIVATE GTest::gmock nlohmann_json::nlohmann_json PkgConfig::CPPHTTPLIB)
  target_compile_options(oravel_test_headers PRIVATE -O0 -g1 -x c++-header -fpch-instantiate-templates
                         -Xclang -fno-pch-timestamp)
  foreach(_header nlohmann/json.hpp httplib.h algorithm atomic chrono filesystem fstream functional
                  future map memory mutex optional regex set sstream stdexcept string thread vector)
    target_compile_options(oravel_test_headers PRIVATE "SHELL:-include ${_header}")
  endforeach()
  # CMake orders an object library's compilation before its users' link, not before their
  # compilations: the test sources wait on this stamp instead, written once the header is built.
  set(ORAVEL_TEST_HEADERS_STAMP ${PROJECT_BINARY_DIR}/oravel_test_headers.stamp)
  add_custom_command(OUTPUT ${ORAVEL_TEST_HEADERS_STAMP}
                     COMMAND ${CMAKE_COMMAND} -E touch ${ORAVEL_TEST_HEADERS_STAMP}
                     DEPENDS $<TARGET_OBJECTS:oravel_test_headers>)
  add_custom_target(oravel_test_headers_built DEPENDS ${ORAVEL_TEST_HEADERS_STAMP})
endif()

# oravel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One test executable per component. CTest runs its tests in batches of one suite's tests, one
# process per batch (see OravelTestBatches.cmake); a window test runs alone.
function(oravel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  oravel_test_code_flags(${T_NAME})
  # CTest starts the costliest tests first; without timings of earlier runs, the window and
  # integration tests, defined last, would otherwise end the run alone. A window test is the
  # heaviest (its launcher draws every frame in software): it counts as several jobs, so that the
  # test command (six jobs per core, four under the sanitizers) runs at most two per core.
  set(_batch_size 6)
  set(_properties COST 0)
  if("window" IN_LIST T_LABELS)
    set(_batch_size 1)
    if(ORAVEL_SANITIZE)
      set(_properties COST 100 PROCESSORS 2)
    else()
      set(_properties COST 100 PROCESSORS 3)
    endif()
    # The software renderer draws on the launcher's own thread: its rasterizer threads, one per
    # core by default, drew the same frames with more processor time, spent handing tiles between
    # threads (the chat test alone: 16 s against 10 s, same duration; the window tests side by
    # side as the test command runs them: 90 s against 82 s).
    list(APPEND _properties ENVIRONMENT "LP_NUM_THREADS=0")
    # The window runs on SDL, X11 and D-Bus, whose allocations at exit belong to those libraries
    # (and whose stacks the fast unwinder cannot follow): leak detection is off for the window
    # tests and the programs they start; memory errors and undefined behaviour are still caught.
    if(ORAVEL_SANITIZE MATCHES "address")
      list(APPEND _properties ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:detect_leaks=0")
    endif()
  elseif("integration" IN_LIST T_LABELS)
    set(_properties COST 10)
  endif()
  if(T_LABELS)
    list(APPEND _properties LABELS ${T_LABELS})
  endif()
  set(_arguments "")
  foreach(_argument IN LISTS _properties)
    string(APPEND _arguments " [==[${_argument}]==]")
  endforeach()
  set(_ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_tests.cmake")
  file(GENERATE OUTPUT "${_ctest_file}" CONTENT
"set(ORAVEL_CMAKE_COMMAND [==[${CMAKE_COMMAND}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/OravelTestBatches.cmake]==])
oravel_add_test_batches(EXECUTABLE [==[$<TARGET_FILE:${T_NAME}>]==]
  WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
  LISTING [==[${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_tests.txt]==]
  BATCH_SIZE ${_batch_size}${_arguments})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_ctest_file}")
endfunction()
