#pragma once
// Runs a program under ptrace and kills it (SIGKILL) at the entry of the first system call on a
// path that a test chooses: the program never performs that call. This gives crash tests exact,
// repeatable moments ("about to rename the new document into place") instead of timers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oravel::testing {

// A system call about to run, with its path arguments as the program passed them (a path
// relative to a folder descriptor is only its name).
struct PathCall {
  std::string call;     // "openat", "unlink", "unlinkat", "rename", "mkdir", "rmdir", ...
  std::string path;     // the path the call acts on (for a rename: the source)
  std::string target;   // for a rename: the destination
  std::uint64_t flags = 0;  // the open flags of "open"/"openat"
};

struct TracedResult {
  bool killed = false;  // true: the chosen call came and the program was killed before it
  int exitCode = -1;    // 128 + signal when a signal ended it
  std::string output;   // standard output and error, interleaved
};

// `arguments` is the whole argument vector (element 0 the program's path); `extraEnvironment`
// holds "NAME=value" entries. Threads of the program are traced too. Throws std::runtime_error
// when the program cannot be traced or outlives `timeout` (it is then killed).
TracedResult runUntilCall(const std::vector<std::string>& arguments, const std::function<bool(const PathCall&)>& killAt,
                          const std::vector<std::string>& extraEnvironment = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace oravel::testing
