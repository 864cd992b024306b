#pragma once
// Starting and waiting for other programs (posix_spawn here, CreateProcessW on Windows).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace oravel::platform {

struct ProcessStart {
  std::filesystem::path executable;
  std::vector<std::string> arguments;     // the whole argument vector, element 0 included
  std::filesystem::path workingFolder;    // empty: the caller's
  std::vector<std::string> extraEnvironment;  // "NAME=value" entries added to the current environment
  bool inheritStandardHandles = true;     // false: standard input, output and error go to /dev/null
  // Open handles the program keeps (here as descriptors 3, 4, ...), such as a lock it must hold
  // for as long as it runs. Every other handle of ours is closed in the program.
  std::vector<FileHandle::Native> inheritedDescriptors;
  bool newSession = false;                // true: the child leads a session of its own, detached
                                          // from the caller's terminal and process group
  // When set (an open, checked file), the program started is that very file, not whatever
  // `executable` names by then; `executable` only names it in messages.
  FileHandle::Native executableDescriptor = FileHandle::invalid;
};

// How a finished process ended.
struct ProcessExit {
  int code = 0;    // exit code when it exited; 128 + the signal when a signal ended it (as shells say)
  int signal = 0;  // the terminating signal when a signal ended it, else 0
};

// The executable file `name` names in the folders of PATH (the system's default folders when PATH is
// unset), or an empty path. Empty and relative PATH entries, which depend on the current folder, are
// skipped.
std::filesystem::path findProgram(const std::string& name);

// This process's identifier, as the system numbers processes.
int currentProcessId();

class Process {
 public:
  Process() = default;
  ~Process();  // does not wait or kill: a started process goes on by itself
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Throws std::runtime_error (with the system's reason) when the program cannot be started.
  static Process start(const ProcessStart& request);

  bool running() const { return pid_ > 0 && !exit_; }
  int id() const { return pid_; }
  // Waits up to `timeout` for the end; returns how it ended, or nothing when it still runs.
  std::optional<ProcessExit> wait(std::chrono::milliseconds timeout);
  std::optional<ProcessExit> poll() { return wait(std::chrono::milliseconds(0)); }
  void kill();

 private:
  int pid_ = -1;
  std::optional<ProcessExit> exit_;
  // Windows: the process and the job object that holds it and what it starts (unused here).
  FileHandle processHandle_;
  FileHandle job_;
};

}  // namespace oravel::platform
