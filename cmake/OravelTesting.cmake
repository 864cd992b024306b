include(GoogleTest)
enable_testing()

# oravel_path_definitions(target NAME=VALUE ...)
# Each definition is given only to the target's sources that name it. These values are absolute
# paths of this clone; a source compiled without them is the same for every clone, so the
# compiler cache serves it to a clone in another folder. A file that starts using one of them is
# seen at the next configure (cmake -S . -B <folder>).
function(oravel_path_definitions target)
  get_target_property(_sources ${target} SOURCES)
  foreach(_source IN LISTS _sources)
    get_filename_component(_file ${_source} ABSOLUTE)
    if(NOT EXISTS ${_file})
      continue()
    endif()
    file(READ ${_file} _text)
    foreach(_definition IN LISTS ARGN)
      string(REGEX REPLACE "=.*" "" _name "${_definition}")
      string(FIND "${_text}" "${_name}" _at)
      if(_at GREATER -1)
        set_property(SOURCE ${_file} APPEND PROPERTY COMPILE_DEFINITIONS "${_definition}")
      endif()
    endforeach()
  endforeach()
endfunction()

# oravel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One test executable per component; every TEST() in it becomes a CTest test.
function(oravel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  oravel_path_definitions(${T_NAME}
    ORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
