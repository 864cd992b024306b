#pragma once
// Where this clone's build put the programs and files the tests use. A test program names one
// through the macro of the same name (QUARRION_LAUNCHER_PATH...), which its CMakeLists points at
// one of these constants with oravel_build_paths(); the build writes their values into one small
// file per program, so that the tests' own sources compile the same in every clone and the
// compiler cache serves them to a clone in another folder.

extern const char* const oravelBuildPath_BOOTSTRAP_PATH;
extern const char* const oravelBuildPath_BUNDLE_INDEX_PATH;
extern const char* const oravelBuildPath_GENERATE_PICTURES_PATH;
extern const char* const oravelBuildPath_LAUNCHER_RELEASE_PATH;
extern const char* const oravelBuildPath_ORAVEL_SOURCE_DIR;
extern const char* const oravelBuildPath_ORAVEL_SUPPORT_DIR;
extern const char* const oravelBuildPath_ORAVEL_TEST_SIGNING_KEY;
extern const char* const oravelBuildPath_PICTURES_DIR;
extern const char* const oravelBuildPath_QUARRION_LAUNCHER_PATH;
extern const char* const oravelBuildPath_QUARRION_PUBLISH_PATH;
extern const char* const oravelBuildPath_QUARRION_SAMPLE_PATH;
extern const char* const oravelBuildPath_QUARRION_SERVICE_PATH;
extern const char* const oravelBuildPath_SAMPLE_RELEASES_DIR;
extern const char* const oravelBuildPath_TELEMETRY_FLUSH_PROBE;
extern const char* const oravelBuildPath_VEYPORT_SAMPLE_PATH;
