#include "platform/input_file.h"


#include "platform/entry_open_win.h"

namespace oravel::platform {

InputFile::~InputFile() { close(); }

InputFile::Opened InputFile::open(const std::filesystem::path& path) {
  close();
  std::error_code error;
  // No write sharing: while the file is open its bytes stay those that were read (a program checked
  // through it is started as checked); renaming it away stays possible.
  windows::OwnedHandle file = windows::openEntry(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error,
                                                 FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!file.valid()) {
    failure_ = error;
    if (error == std::errc::too_many_symbolic_link_levels) return Opened::link;
    if (error == std::errc::no_such_file_or_directory) return Opened::missing;
    return Opened::failed;
  }
  LARGE_INTEGER size{};
  if (windows::kindOfHandle(file.get()) != EntryKind::file) {
    failure_ = std::make_error_code(std::errc::invalid_argument);
    return Opened::special;
  }
  if (!::GetFileSizeEx(file.get(), &size)) {
    failure_ = windows::lastErrorCode();
    return Opened::failed;
  }
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  ownedByCurrentUser_ = windows::ownedByCurrentUser(file.get());
  handle_ = windows::fileHandle(std::move(file));
  return Opened::done;
}

void InputFile::close() {
  handle_.reset();
  failure_.clear();
  size_ = 0;
  ownedByCurrentUser_ = false;
}

}  // namespace oravel::platform
