#pragma once
// A file written through a handle that was opened without following a link in its place, so
// that a link swapped in after the caller's own check can never redirect the write.
#include <cstddef>
#include <filesystem>

#include "platform/file_handle.h"

namespace oravel::platform {

class OutputFile {
 public:
  enum class Mode {
    truncate,  // created or emptied
    append,    // created or continued at its end
  };
  enum class Opened { done, link, failed };

  OutputFile() = default;
  ~OutputFile();  // closes without reporting
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `executable` gives the file mode 0755 instead of 0644, also when the file already existed.
  Opened open(const std::filesystem::path& path, Mode mode, bool executable = false);
  bool isOpen() const { return file_.valid(); }

  bool write(const void* data, std::size_t size);  // all of it, or false
  // Appends the whole content of a regular file, kept in the kernel where the file systems allow
  // it. The source is not opened through a link either. False on any failure.
  bool copyFrom(const std::filesystem::path& source);
  bool flushToDisk();
  // Once flushed, tells the system the file's pages need not stay in memory, so that writing a
  // large release does not push everything else out of the page cache. Only a hint.
  void dropCachedPages();
  bool close();  // false when it, or any write since opening, failed

 private:
  FileHandle file_;
  bool failed_ = false;
};

}  // namespace oravel::platform
