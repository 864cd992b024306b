#pragma once
// A folder opened without following a link in its place, and the operations on the entries it
// holds that never follow a link either: each child is named relative to the open folder, so a
// link swapped in for a folder above it after the open changes nothing. Here the folder is an
// O_DIRECTORY | O_NOFOLLOW descriptor and its children are reached with the *at calls; on Windows
// a handle opened with FILE_FLAG_OPEN_REPARSE_POINT, refusing reparse points as O_NOFOLLOW refuses
// links, with children opened relative to it.
//
// Errors are reported as std::error_code values that compare equal to the portable conditions:
// std::errc::no_such_file_or_directory (nothing there), std::errc::too_many_symbolic_link_levels
// or std::errc::not_a_directory (a link, or a file, where a folder was asked for: the system may
// report a link either way), std::errc::file_exists (an exclusive creation found an entry).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_handle.h"

namespace oravel::platform {

enum class EntryKind {
  missing,
  file,    // a regular file
  folder,
  link,    // a symbolic link (a reparse point on Windows), whatever it points to
  other,   // a pipe, a device, a socket
};

class FolderHandle {
 public:
  enum class LockKind { shared, exclusive };

  FolderHandle() = default;

  // Opens the folder at `path`. A link in place of its last component is refused unless
  // `followLink` (the folders above it are taken as they are).
  static FolderHandle open(const std::filesystem::path& path, std::error_code& error, bool followLink = false);

  bool valid() const { return handle_.valid(); }
  const FileHandle& handle() const { return handle_; }
  // Gives the open folder up, to hand to another program or to close it at a chosen moment.
  FileHandle release() { return std::move(handle_); }

  // What the entry `name` (one path component) is, the entry itself and never what a link names.
  EntryKind kindOf(const std::filesystem::path& name, std::error_code& error) const;
  // The child folder `name`, never through a link.
  FolderHandle openChild(const std::filesystem::path& name, std::error_code& error) const;
  // The names of the entries, "." and ".." aside, in no particular order.
  std::vector<std::filesystem::path> list(std::error_code& error) const;
  // Removes the entry `name`: an empty folder when `folder`, otherwise a file or a link itself.
  bool removeChild(const std::filesystem::path& name, bool folder, std::error_code& error) const;
  // Creates the file `name` for writing; an entry already there, a link included, is an error
  // (file_exists). It is readable by everyone and writable by its owner (0644), and `executable`
  // makes it executable by everyone (0755), whatever the process's umask; on Windows the folder's
  // inherited access applies.
  FileHandle createFile(const std::filesystem::path& name, std::error_code& error, bool executable = false) const;
  // The folder's entries reach the disk (where the file system can flush a folder at all).
  bool flushToDisk() const;

  // A lock between processes held by this open folder (and any program it was handed to), taken
  // without waiting: false with no error when another holds a conflicting lock.
  bool tryLock(LockKind kind, std::error_code& error) const;
  // The open folder is still the one standing at `path` (not removed or replaced since).
  bool stillAt(const std::filesystem::path& path) const;

 private:
  explicit FolderHandle(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

}  // namespace oravel::platform
