# The Windows syntax check: the engine, the launcher's code outside its window and the bootstrap
# compile with mingw-w64 (-fsyntax-only) against the platform layer's neutral headers alone, which
# proves that nothing outside platform/ needs POSIX. The Windows implementations of the platform
# layer are not needed for it. The JSON library, header-only, is the one outside header it sees:
# a folder of the build tree holds a link to it, so that no other header of this system is found.
#
# Each folder is checked as one translation unit that includes its sources, as the unity build
# batches them (cmake/OravelUnityBuild.cmake), with the dependencies the compiler reports.
option(ORAVEL_WINDOWS_SYNTAX_CHECK "Add the target windows_syntax_check (needs x86_64-w64-mingw32-g++-posix)" OFF)
if(NOT ORAVEL_WINDOWS_SYNTAX_CHECK)
  return()
endif()

find_program(ORAVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
find_path(ORAVEL_JSON_INCLUDE nlohmann/json.hpp REQUIRED)

set(_check_folder ${PROJECT_BINARY_DIR}/windows-syntax-check)
file(MAKE_DIRECTORY ${_check_folder}/include)
file(CREATE_LINK ${ORAVEL_JSON_INCLUDE}/nlohmann ${_check_folder}/include/nlohmann SYMBOLIC)

# Folders checked, and the sources left out: tests and benchmarks (they run on Linux only) and the
# Linux-only implementations (*_linux.cpp) and the Windows build's own files (*_win.cpp).
set(_folders engine/updates launcher/app launcher/library launcher/online launcher/telemetry launcher/game
             bootstrap bootstrap/packer)
set(_left_out "(_test|_benchmark|_linux|_win)\\.cpp$")

set(_stamps)
foreach(_folder IN LISTS _folders)
  file(GLOB _sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_folder}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "${_left_out}")
  string(REPLACE "/" "_" _name ${_folder})
  set(_unit ${_check_folder}/${_name}.cpp)
  set(_text "// Generated: the sources of ${_folder}, checked together.\n")
  foreach(_source IN LISTS _sources)
    file(RELATIVE_PATH _relative ${_check_folder} ${_source})
    string(APPEND _text "#include \"${_relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${_unit} CONTENT "${_text}")
  set(_stamp ${_check_folder}/${_name}.checked)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${ORAVEL_MINGW_CXX} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR} -I${_check_folder}/include
            -MD -MF ${_stamp}.d -MT ${_stamp} ${_unit}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_unit} ${_sources}
    DEPFILE ${_stamp}.d
    COMMENT "Windows syntax check of ${_folder}"
    VERBATIM)
  list(APPEND _stamps ${_stamp})
endforeach()
add_custom_target(windows_syntax_check DEPENDS ${_stamps})
