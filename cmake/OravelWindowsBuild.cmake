# The Windows build, cross-compiled with mingw-w64 (cmake/toolchain-mingw-w64.cmake) and run under
# Wine here. It builds the platform layer from its *_win.cpp files, the engine, the launcher's
# command-line modes (no window yet: no SDL, no social panel), the bootstrap and the sample games,
# and the unit tests that need neither the Linux reference service nor POSIX. Debian has no mingw
# builds of OpenSSL, libcurl, SDL2 or SQLite: the Windows facilities stand in for them, and the JSON
# library, header-only, is used as it is.
find_package(Threads REQUIRED)

# The JSON library from the build machine, seen through a folder that holds only it, so that no
# other header of the build machine is found.
find_path(ORAVEL_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_windows_include ${PROJECT_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${_windows_include})
file(CREATE_LINK ${ORAVEL_JSON_INCLUDE}/nlohmann ${_windows_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_windows_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources.
set(ORAVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ORAVEL_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (its project defines the GTest:: names the test programs link)

# Linux packages that components name among their libraries: nothing on Windows (the files that
# use them are not built here).
foreach(_linux_only SDL2::SDL2 PkgConfig::SQLITE3 PkgConfig::CPPHTTPLIB PkgConfig::DBUS OpenSSL::Crypto CURL::libcurl)
  add_library(${_linux_only} INTERFACE IMPORTED)
endforeach()

include(OravelTesting)
include(OravelComponent)
include(OravelUnityBuild)

# The components whose unit tests the Windows build runs (each program's tests carry its name as a
# label), and what the test command's Wine stage builds: those tests, the launcher and the sample
# games.
set(ORAVEL_WINDOWS_TESTS platform_test updates_test launcher_online_test launcher_telemetry_test)
set(ORAVEL_WINDOWS_STAGE_TESTS ${ORAVEL_WINDOWS_TESTS} quarrion_launcher quarrion_sample veyport_sample)

# A test program of the Windows build holds the test files of its folder that run here: a file
# that includes a POSIX header or a helper that runs Linux programs (the reference service, the
# HTTP test server) stays in the Linux build, which runs it.
set(ORAVEL_LINUX_ONLY_TEST_PATTERN
    "#include [<\"](unistd|fcntl|poll|signal|spawn|elf|dirent|pwd|grp|termios|dlfcn|httplib|sqlite3)\\.h|#include [<\"](sys|linux|openssl|dbus|X11|SDL)|tests/support/(program|test_service|hostile_server|session_bus|web_driver|traced_program|signed_in_device|xdg_open_stand_in)\\.h|tests/service/")
# Test files of Linux behaviour alone (the XDG folders).
set(ORAVEL_LINUX_ONLY_TESTS user_folders_test.cpp)
function(oravel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_NAME IN_LIST ORAVEL_WINDOWS_TESTS)
    return()
  endif()
  set(_sources)
  foreach(_source IN LISTS T_SOURCES)
    file(READ ${_source} _text)
    # The test helpers of the tree it includes count as its own text (a fixture may need Linux).
    string(REGEX MATCHALL "#include \"[^\"]+_(fixture|support|helpers)\\.h\"" _helpers "${_text}")
    foreach(_helper IN LISTS _helpers)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _helper "${_helper}")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${_helper})
        file(READ ${PROJECT_SOURCE_DIR}/${_helper} _helper_text)
        string(APPEND _text "${_helper_text}")
      endif()
    endforeach()
    if(NOT _text MATCHES "${ORAVEL_LINUX_ONLY_TEST_PATTERN}" AND NOT _source MATCHES "_linux_test\\.cpp$")
      get_filename_component(_file ${_source} NAME)
      if(_file IN_LIST ORAVEL_LINUX_ONLY_TESTS)
        continue()
      endif()
      list(APPEND _sources ${_source})
    endif()
  endforeach()
  if(NOT _sources)
    return()
  endif()
  set(_libs)
  foreach(_lib IN LISTS T_LIBS)
    if(TARGET ${_lib})
      list(APPEND _libs ${_lib})
    endif()
  endforeach()
  add_executable(${T_NAME} ${_sources})
  target_link_libraries(${T_NAME} PRIVATE ${_libs} GTest::gtest GTest::gmock GTest::gtest_main)
  oravel_test_code_flags(${T_NAME})
  set(_ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_tests.cmake")
  file(GENERATE OUTPUT "${_ctest_file}" CONTENT
"set(ORAVEL_CMAKE_COMMAND [==[${CMAKE_COMMAND}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/OravelTestBatches.cmake]==])
oravel_add_test_batches(EXECUTABLE [==[$<TARGET_FILE:${T_NAME}>]==]
  EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==]
  WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
  LISTING [==[${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_tests.txt]==]
  BATCH_SIZE 50 LABELS windows ${T_NAME})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_ctest_file}")
endfunction()

# The test support that runs here: temporary folders, failure messages, sample files, Wine's limits.
add_library(oravel_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/failure.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/temp_folder.cpp ${PROJECT_SOURCE_DIR}/tests/support/sample_files.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/under_wine.cpp)
target_include_directories(oravel_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(oravel_test_support PUBLIC nlohmann_json::nlohmann_json oravel_platform)
oravel_test_code_flags(oravel_test_support)

add_subdirectory(platform)
add_subdirectory(engine/updates)
add_subdirectory(launcher/core)
add_subdirectory(launcher/online)
add_subdirectory(launcher/telemetry)
add_subdirectory(launcher/library)
add_subdirectory(launcher/game)
add_subdirectory(launcher/app)
add_subdirectory(samples)
add_custom_target(windows_stage_programs DEPENDS ${ORAVEL_WINDOWS_STAGE_TESTS})
oravel_unity_build_all()
