#pragma once
// The launcher's run: parses the command line, settles the state tree, and runs one mode.
#include <filesystem>
#include <string>
#include <vector>

namespace oravel {

// arguments[0] is the program path; all elements are UTF-8. Returns the exit code; every failure
// is thrown as a std::runtime_error whose text is the message for the player.
int run(const std::vector<std::string>& arguments);

// True when `folder` holds a "launcher-base-revision" file naming the release at `releaseRoot`: a
// launcher copy placed there declares itself a local repair of that release.
bool isLocalRepair(const std::filesystem::path& folder, const std::filesystem::path& releaseRoot);

}  // namespace oravel
