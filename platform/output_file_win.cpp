#include "platform/output_file.h"

#include <vector>

#include "platform/entry_open_win.h"

namespace oravel::platform {

OutputFile::~OutputFile() = default;

// Windows has no executable bit: `executable` changes nothing here.
OutputFile::Opened OutputFile::open(const std::filesystem::path& path, Mode mode, bool) {
  file_.reset();
  failed_ = false;
  std::error_code error;
  windows::OwnedHandle file = windows::openEntry(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
  if (!file.valid()) return error == std::errc::too_many_symbolic_link_levels ? Opened::link : Opened::failed;
  // A folder, a pipe or a device in the file's place is not written to.
  if (windows::kindOfHandle(file.get()) != EntryKind::file) return Opened::failed;
  if (mode == Mode::truncate) {
    if (!::SetEndOfFile(file.get())) return Opened::failed;
  } else {
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_END)) return Opened::failed;
  }
  file_ = windows::fileHandle(std::move(file));
  return Opened::done;
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (!file_.valid() || failed_) return false;
  failed_ = !file_.writeAll(data, size);
  return !failed_;
}

bool OutputFile::copyFrom(const std::filesystem::path& source) {
  if (!file_.valid() || failed_) return false;
  std::error_code error;
  windows::OwnedHandle in = windows::openEntry(source, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  bool good = in.valid() && windows::kindOfHandle(in.get()) == EntryKind::file;
  std::vector<char> block(1 << 20);
  while (good) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
      good = false;
      break;
    }
    if (got == 0) break;
    good = file_.writeAll(block.data(), got);
  }
  failed_ = !good;
  return good;
}

bool OutputFile::flushToDisk() {
  if (!file_.valid() || failed_) return false;
  failed_ = !file_.flushToDisk();
  return !failed_;
}

// The system cache manager trims written pages by itself; there is no per-file hint to give.
void OutputFile::dropCachedPages() {}

bool OutputFile::close() {
  if (!file_.valid()) return false;
  const bool closed = file_.close();
  return closed && !failed_;
}

}  // namespace oravel::platform
