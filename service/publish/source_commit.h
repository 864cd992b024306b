#pragma once
// The source commit a release is built from.
#include <filesystem>
#include <string>

namespace oravel::publish {

bool isCommit(const std::string& text);  // 40 lower-case hexadecimal digits

// `git rev-parse HEAD` of the repository holding `folder`; empty when there is none (no git, not
// a repository, or an answer that is not a commit).
std::string repositoryCommit(const std::filesystem::path& folder);

}  // namespace oravel::publish
