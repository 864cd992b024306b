#pragma once
// Runs a program to its end for a test and keeps what it printed.
#include <chrono>
#include <string>
#include <vector>

namespace oravel::testing {

struct ProgramResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;    // standard output
  std::string err;    // standard error
};

// `arguments` is the whole argument vector (element 0 the program's path). `extraEnvironment`
// holds "NAME=value" entries added to (or replacing those of) this process's environment.
// Throws std::runtime_error when the program cannot be started or outlives `timeout` (it is then killed).
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// This process's environment with the entries of `extra` added or replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

}  // namespace oravel::testing
