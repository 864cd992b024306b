#pragma once
// Small folders of files for tests: a relative path ("data/combat.json") and its content.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace oravel::testing {

using FileContents = std::map<std::string, std::string>;

// Writes every file below `root` (folders made as needed); paths in `executables` get mode 0755.
void writeFiles(const std::filesystem::path& root, const FileContents& files,
                const std::set<std::string>& executables = {});

// Writes `content` to `file` in binary, replacing what it held, its folders made as needed (a
// link in place of the file is written through). Throws when the file cannot be written.
void writeFile(const std::filesystem::path& file, std::string_view content);

// The whole content of a file; throws when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace oravel::testing
