/*
 * Tests Process::start and the exit it reports by running /bin/sh scripts that write what they
 * observe into out.txt in a temporary folder, then comparing that text with what the request asked
 * for. The fixture's run() puts "sh -c script sh <output path>" ahead of the request's own
 * arguments, so every script sees the output file as $1, and it waits up to 20 seconds. The tests
 * cover arguments, working folder, environment, descriptor inheritance, timeouts, kill, signals,
 * start failures, moves and starting a program from a file already open. Many of them read
 * /proc/$$/fd, which needs Linux's /proc.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/input_file.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using oravel::platform::Process;
using oravel::platform::ProcessStart;
using namespace std::chrono_literals;

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  // Runs a shell script (its $1 is the output file) and returns how it ended.
  oravel::platform::ProcessExit run(const std::string& script, ProcessStart request = {}) {
    request.executable = "/bin/sh";
    // The script becomes argv[2] and "sh" its $0, so the output path is $1 and the request's
    // arguments follow as $2 onward; for example {"x"} becomes {"sh","-c",script,"sh",out,"x"}.
    request.arguments.insert(request.arguments.begin(), {"sh", "-c", script, "sh", output().string()});
    Process process = Process::start(request);
    auto end = process.wait(20s);
    EXPECT_TRUE(end.has_value());
    // A timeout gives code -1, so the callers' code checks fail instead of reading an empty
    // optional.
    return end.value_or(oravel::platform::ProcessExit{-1, 0});
  }
  fs::path output() const { return folder_ / "out.txt"; }
  std::string outputText() const {
    std::ifstream in(output());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  oravel::testing::TempFolder temp_{"oravel-process"};
  // Members are initialised in declaration order, so temp_ must stay declared above folder_ for
  // its path to exist here.
  const fs::path folder_ = temp_.path();
};

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchangedAndItsExitCodeComesBack) {
  ProcessStart request;
  // The empty string must still arrive as its own argument, and the quote, backslash and non-ASCII
  // bytes must arrive with no escaping added.
  request.arguments = {"a b", "quote\"d", "back\\", "", "é"};  // appended after "$1"
  auto exit = run("out=$1; shift; printf '[%s]\\n' \"$@\" > \"$out\"; exit 42", request);
  EXPECT_EQ(exit.code, 42);
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(outputText(), "[a b]\n[quote\"d]\n[back\\]\n[]\n[é]\n");
}

TEST_F(ProcessTest, WorkingFolderAndEnvironment) {
  ::setenv("ORAVEL_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("ORAVEL_PROCESS_TEST_REPLACED", "old", 1);
  ProcessStart request;
  request.workingFolder = folder_;
  // The grep count of 1 shows the replacement is not added beside the old value;
  // ORAVEL_PROCESS_TEST_KEPT shows the rest of the environment is passed on.
  request.extraEnvironment = {"ORAVEL_PROCESS_TEST_ADDED=added", "ORAVEL_PROCESS_TEST_REPLACED=new"};
  auto exit = run(
      "pwd > \"$1\"; echo \"$ORAVEL_PROCESS_TEST_KEPT $ORAVEL_PROCESS_TEST_ADDED $ORAVEL_PROCESS_TEST_REPLACED\" >> "
      "\"$1\"; env | grep -c '^ORAVEL_PROCESS_TEST_REPLACED=' >> \"$1\"",
      request);
  EXPECT_EQ(exit.code, 0);
  // The expected folder is the canonical one, since that is the form pwd is compared against here.
  EXPECT_EQ(outputText(), fs::canonical(folder_).string() + "\nkept added new\n1\n");
}

TEST_F(ProcessTest, ARelativeProgramPathIsTheCallersNotTheWorkingFolders) {
  const fs::path here = fs::current_path();
  // From /bin, "sh" names an existing file only relative to this process's folder, not relative to
  // the temporary working folder.
  fs::current_path("/bin");
  ProcessStart request;
  request.executable = "sh";
  request.arguments = {"sh", "-c", "exit 7"};
  request.workingFolder = folder_;
  auto end = Process::start(request).wait(20s);
  // Restored before any ASSERT, which returns early and would otherwise leave the whole test
  // binary in /bin.
  fs::current_path(here);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 7);
}

TEST_F(ProcessTest, StandardHandlesGoToDevNullWhenNotInherited) {
  ProcessStart request;
  request.inheritStandardHandles = false;
  auto exit = run(
      "r=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"; echo \"$r\" > \"$1\"",
      request);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(outputText(), "/dev/null /dev/null /dev/null\n");
}

TEST_F(ProcessTest, TheChildInheritsNoOtherDescriptor) {
  // Opened without O_CLOEXEC on purpose: even such a descriptor (a lock file, say) stays here.
  int fd = ::open((folder_ / "held").c_str(), O_RDWR | O_CREAT, 0600);
  // Checks that the open succeeded and did not take a standard descriptor's number.
  ASSERT_GE(fd, 3);
  auto exit = run("test -e /proc/$$/fd/" + std::to_string(fd) + " && exit 3; exit 0");
  ::close(fd);
  EXPECT_EQ(exit.code, 0);
}

TEST_F(ProcessTest, ChosenDescriptorsAreInheritedAsThreeAndFour) {
  // Numbered so that moving the first to 3 would overwrite the second if done in place.
  const int first = ::open((folder_ / "first").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // F_DUPFD_CLOEXEC takes the lowest free number at or above 3, giving second a higher number than
  // first.
  const int second = ::fcntl(::open((folder_ / "second").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), F_DUPFD_CLOEXEC, 3);
  const int other = ::open((folder_ / "other").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(std::min({first, second, other}), 3);
  ProcessStart request;
  request.inheritedDescriptors = {first, second};
  // Descriptors 3 and 4 must point at first and second in that order, and nothing may be at 5, so
  // other is not passed on.
  auto exit = run("echo $(readlink /proc/$$/fd/3) $(readlink /proc/$$/fd/4) > \"$1\"; test -e /proc/$$/fd/5 && exit 3; exit 0",
                  request);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(outputText(), (folder_ / "first").string() + " " + (folder_ / "second").string() + "\n");
  // Ours are still open here, and no copy of them is left behind.
  EXPECT_EQ(::fcntl(first, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(::fcntl(second, F_GETFD), FD_CLOEXEC);
  for (int fd : {first, second, other}) ::close(fd);
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // open takes the lowest free number, so with all three closed the next one lands at or below the
  // highest of them.
  EXPECT_LE(next, std::max({first, second, other}));
  ::close(next);
}

TEST_F(ProcessTest, WaitTimesOutThenKillEndsTheProcessWithItsSignal) {
  Process process = Process::start({"/bin/sleep", {"sleep", "30"}, {}, {}, true, {}});
  EXPECT_TRUE(process.running());
  // An empty optional from poll() means the process has not ended yet.
  EXPECT_FALSE(process.poll());
  EXPECT_FALSE(process.wait(50ms));
  process.kill();
  auto end = process.wait(20s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->signal, SIGKILL);
  // A signal death is also reported as the shell-style code 128 plus the signal number.
  EXPECT_EQ(end->code, 128 + SIGKILL);
  EXPECT_FALSE(process.running());
  // The result stays available after the process was reaped.
  EXPECT_EQ(process.poll()->signal, SIGKILL);
}

TEST_F(ProcessTest, ASignalEndingTheProgramIsReported) {
  // The shell sends SIGTERM to itself, so its end is reported by signal rather than by an exit
  // status.
  auto exit = run("kill -TERM $$");
  EXPECT_EQ(exit.signal, SIGTERM);
}

TEST_F(ProcessTest, AProgramThatCannotStartThrows) {
  ProcessStart missing;
  missing.executable = folder_ / "missing";
  missing.arguments = {"missing"};
  // Both failures surface as exceptions from start() instead of as a child that exits with an
  // error code.
  EXPECT_THROW(Process::start(missing), std::runtime_error);
  ProcessStart badFolder;
  badFolder.executable = "/bin/true";
  badFolder.arguments = {"true"};
  badFolder.workingFolder = folder_ / "no-such-folder";
  EXPECT_THROW(Process::start(badFolder), std::runtime_error);
}

TEST_F(ProcessTest, MovingHandsTheProcessOver) {
  Process first = Process::start({"/bin/true", {"true"}, {}, {}, true, {}});
  Process second = std::move(first);
  // A moved-from Process reports id -1; second alone now waits for the child.
  EXPECT_EQ(first.id(), -1);
  auto end = second.wait(20s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
}

}  // namespace

namespace {

// A program started from an open file is that file, whatever its path names by then.
TEST_F(ProcessTest, AProgramStartedFromItsOpenFileIsTheFileThatWasChecked) {
  const fs::path program = folder_ / "program";
  const auto writeProgram = [&](const fs::path& path, const std::string& says) {
    // The script writes its word to $1 and adds "kept" when descriptor 3 is present in the child.
    std::ofstream(path) << "#!/bin/sh\necho " << says << " > \"$1\"\ntest -e /proc/$$/fd/3 && echo kept >> \"$1\"\n";
    fs::permissions(path, fs::perms(0755));
  };
  // First a script, then a binary, both started from the open descriptor after their path has been
  // replaced.
  for (const bool binary : {false, true}) {
    if (binary) {
      fs::copy_file("/bin/echo", program, fs::copy_options::overwrite_existing);  // not a script
    } else {
      writeProgram(program, "checked");
    }
    oravel::platform::InputFile file;
    ASSERT_EQ(file.open(program), oravel::platform::InputFile::Opened::done);
    writeProgram(folder_ / "swapped", "swapped");
    // rename replaces only the directory entry; file's descriptor still refers to the file that
    // was checked.
    fs::rename(folder_ / "swapped", program);  // swapped in after the check

    ProcessStart request;
    request.executable = program;
    request.executableDescriptor = file.descriptor();
    request.arguments = {"program", output().string()};
    // For the binary, echo's output goes to /dev/null, so only the swapped script could create
    // out.txt.
    request.inheritStandardHandles = !binary;
    request.workingFolder = folder_;
    const int held = ::open((folder_ / "held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    request.inheritedDescriptors = {held};  // kept as descriptor 3 as well
    Process process = Process::start(request);
    ::close(held);
    const auto end = process.wait(20s);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->code, 0);
    if (binary) {
      EXPECT_FALSE(fs::exists(output()));  // the swapped script would have written it
    } else {
      EXPECT_EQ(outputText(), "checked\nkept\n");
    }
    std::error_code ignored;
    // The error_code overload does not throw when the binary round left no file, and the next
    // round starts without one.
    fs::remove(output(), ignored);
  }
}

TEST_F(ProcessTest, AnOpenFileThatCannotStartThrows) {
  // The file has neither a script header nor a binary format, so starting it from its descriptor
  // has to fail.
  std::ofstream(folder_ / "data") << "not a program";
  oravel::platform::InputFile file;
  ASSERT_EQ(file.open(folder_ / "data"), oravel::platform::InputFile::Opened::done);
  ProcessStart request;
  request.executable = folder_ / "data";
  request.executableDescriptor = file.descriptor();
  EXPECT_THROW(Process::start(request), std::runtime_error);
}

}  // namespace
