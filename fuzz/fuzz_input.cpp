/*
 * Gives the fuzz targets one scratch folder per process and writes input bytes into files there.
 * The folder is made by mkdtemp under the system's temporary folder on first use, and is removed
 * with its contents when the static is destroyed at exit.
 */
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace oravel::fuzz {
namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oravel-fuzz-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a mutable buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratchFolder() {
  static const Scratch scratch;
  return scratch.path;
}

void writeInput(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed write only shows up once the stream is flushed.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace oravel::fuzz
