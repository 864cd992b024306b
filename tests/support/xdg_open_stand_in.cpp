/*
 * Writes a shell script named xdg-open into the folder and reads back the files that script leaves
 * there. Each run of the script writes its arguments to a temporary file, then the targets of its
 * three standard streams and its process id. It renames the temporary file to "arguments" only
 * after that, so once ran() is true all three records are complete. The given behaviour fragment
 * runs last.
 */
#include "tests/support/xdg_open_stand_in.h"

#include <sstream>
#include <utility>

#include "tests/support/sample_files.h"

namespace oravel::testing {

namespace {

// Splits on newlines. A trailing newline adds no empty last entry, so "[a]\n[]\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

}  // namespace

XdgOpenStandIn::XdgOpenStandIn(std::filesystem::path folder, const std::string& behaviour)
    : folder_(std::move(folder)) {
  // Arguments are written one per line between brackets, so that blanks and empty ones show.
  const std::string script = "#!/bin/sh\n"
                             "record='" + folder_.string() + "'\n"
                             "for argument in \"$@\"; do printf '[%s]\\n' \"$argument\"; done > \"$record/arguments.tmp\"\n"
                             "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                             "printf '%s\\n' \"$streams\" > \"$record/streams\"\n"
                             "echo $$ > \"$record/pid\"\n"
                             "mv \"$record/arguments.tmp\" \"$record/arguments\"\n" +
                             behaviour + "\n";
  writeFiles(folder_, {{"xdg-open", script}}, {"xdg-open"});
}

std::string XdgOpenStandIn::searchPath() const { return folder_.string() + ":/usr/bin:/bin"; }

bool XdgOpenStandIn::ran() const { return std::filesystem::exists(folder_ / "arguments"); }

std::vector<std::string> XdgOpenStandIn::arguments() const {
  std::vector<std::string> result;
  // Each line reads "[argument]". Dropping its first and last characters recovers the argument, so
  // "[]" yields an empty one and "[ a ]" keeps both blanks.
  for (const std::string& line : lines(readFile(folder_ / "arguments"))) result.push_back(line.substr(1, line.size() - 2));
  return result;
}

std::vector<std::string> XdgOpenStandIn::streams() const { return lines(readFile(folder_ / "streams")); }

int XdgOpenStandIn::processId() const { return std::stoi(readFile(folder_ / "pid")); }

}  // namespace oravel::testing
