#include "engine/updates/state_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

constexpr int maximumDepth = 256;

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes `name` inside the open folder `parent`; a folder is emptied through its own descriptor.
bool removeAt(int parent, const char* name, int depth, std::uintmax_t& removed, int& error) {
  struct stat status {};
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    if (depth >= maximumDepth) {
      error = ELOOP;
      return false;
    }
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
      DIR* listing = ::fdopendir(folder);
      if (listing == nullptr) {
        error = errno;
        ::close(folder);
        return false;
      }
      std::vector<std::string> names;
      errno = 0;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.emplace_back(entryName);
      }
      const int listingError = errno;
      bool ok = listingError == 0;
      if (!ok) error = listingError;
      for (const std::string& child : names) {
        if (!ok) break;
        ok = removeAt(::dirfd(listing), child.c_str(), depth + 1, removed, error);
      }
      ::closedir(listing);
      if (!ok) return false;
      if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        error = errno;
        return false;
      }
      ++removed;
      return true;
    }
    if (errno == ENOENT) return true;
    // Swapped for a link or a file since it was looked at: removed below as what it now is.
    if (errno != ELOOP && errno != ENOTDIR) {
      error = errno;
      return false;
    }
  }
  if (::unlinkat(parent, name, 0) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  ++removed;
  return true;
}

}  // namespace

bool isDigestName(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isObjectName(std::string_view name) {
  if (name.size() < 64 || !isDigestName(name.substr(0, 64))) return false;
  const std::string_view suffix = name.substr(64);
  return suffix.empty() || suffix == ".part" || suffix == ".bundle.tmp";
}

bool isReleaseFolderName(std::string_view name) {
  if (name.size() < 64 || !isDigestName(name.substr(0, 64))) return false;
  std::string_view rest = name.substr(64);
  if (rest.empty()) return true;
  constexpr std::string_view repair = ".repair-";
  if (!rest.starts_with(repair)) return false;
  rest.remove_prefix(repair.size());
  const auto dash = rest.find('-');
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

bool isEngineDocumentName(std::string_view name) {
  if (name.ends_with(".json.tmp") || name.ends_with(".sig.tmp")) name.remove_suffix(4);
  return name == "current.json" || name == "download.json" || name == "installation.json" ||
         name == "available.tmp" || name == "launcher-available.tmp" || name == moveMarkerName ||
         name == moveRecordName || name == "current.json.sig" || name == "available.sig" ||
         name == "launcher-available.sig" || name == "trusted-keys.json";
}

std::uintmax_t removeWithoutFollowing(const fs::path& path, std::error_code& error) noexcept {
  error.clear();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    error = std::make_error_code(std::errc::invalid_argument);
    return 0;
  }
  const fs::path parentPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    if (errno != ENOENT) error = std::error_code(errno, std::generic_category());
    return 0;
  }
  std::uintmax_t removed = 0;
  int failure = 0;
  if (!removeAt(parent, name.c_str(), 0, removed, failure)) error = std::error_code(failure, std::generic_category());
  ::close(parent);
  return removed;
}

std::uintmax_t removeWithoutFollowing(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t removed = removeWithoutFollowing(path, error);
  if (error) throw fs::filesystem_error("remove", path, error);
  return removed;
}

}  // namespace qrn::updates
