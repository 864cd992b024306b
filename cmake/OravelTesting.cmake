include(GoogleTest)
enable_testing()

# oravel_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One test executable per component; every TEST() in it becomes a CTest test.
function(oravel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    ORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
