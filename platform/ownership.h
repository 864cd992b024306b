#pragma once
// Who owns a file or folder and who else may change it, asked of the entry itself, never of what a
// link names. Here the owner is the file's user id and "others" are its group and other
// permission bits; on Windows the owner is the file's owner SID and "others" every entry of its
// ACL that grants write or delete access to anyone but the current user and the system.
#include <filesystem>
#include <system_error>

namespace oravel::platform {

enum class Owner {
  currentUser,
  system,  // the system's own account (root here; SYSTEM, Administrators or TrustedInstaller on Windows)
  other,
};

struct Protection {
  bool found = false;    // false: nothing there, a link, or it could not be examined
  bool folder = false;
  Owner owner = Owner::other;
  bool othersMayWrite = false;  // someone else may write it (a folder: add and remove entries)
  // A folder in which someone else may remove or rename entries they do not own (writable by
  // others without the restriction /tmp has, the sticky bit).
  bool othersMayReplaceEntries = false;
};

// The entry at `path`, not followed if it is a link.
Protection protectionOf(const std::filesystem::path& path);

// The entry at `path` (never through a link) is the current user's and no one else may read or
// write it.
bool ownedByCurrentUserAndPrivate(const std::filesystem::path& path);

enum class MadePrivate {
  done,
  link,    // a link (or, for a folder, a file) in its place
  failed,  // missing, someone else's, or the system refused
};

// Creates the folder when missing (its parents must exist), then makes it the current user's
// alone: only a folder of the current user is accepted, and access for anyone else is taken away.
MadePrivate makePrivateFolder(const std::filesystem::path& folder);
// Makes an existing regular file readable and writable by the current user alone.
MadePrivate makePrivateFile(const std::filesystem::path& file);

// Creates one folder open to the current user alone (its parent must exist). True when it was
// made; false without error when an entry of that name already exists.
bool createPrivateFolder(const std::filesystem::path& folder, std::error_code& error);

}  // namespace oravel::platform
