#pragma once
// The desktop's dialog for choosing one existing file or folder: the desktop portal's file
// chooser, else zenity, else none. It runs on a thread of its own and calls back there once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oravel::platform {

struct FileFilter {
  std::string name;                     // "Images PNG, JPEG, WebP"
  std::vector<std::string> extensions;  // without the dot: "png", "jpg"
};

struct ChooserRequest {
  std::string title;
  std::vector<FileFilter> filters;  // files only
  bool folder = false;              // choose a folder instead of a file
  // The X window the dialog belongs to (kept above it, modal to it); 0: none known.
  std::uint64_t parentWindow = 0;
};

// The chosen path (UTF-8), or empty when the player cancelled, no dialog could be shown, or its
// owner ended it. Runs on the chooser's thread.
using ChooserCallback = std::function<void(const std::string& path)>;

class FileChooser {
 public:
  // busAddress empty: the session bus of this login, if any (the portal is only tried on a bus).
  explicit FileChooser(std::string busAddress = {});
  // Ends a dialog still open (its callback then receives an empty path) and waits for its thread.
  ~FileChooser();
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  // Shows a dialog unless one is already open; false when one is (the callback is then not kept).
  bool open(ChooserRequest request, ChooserCallback done);
  // A dialog is open.
  bool busy() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "file:///home/a%20b/x.png" -> "/home/a b/x.png"; anything but a local file URI gives "".
std::string pathOfFileUri(const std::string& uri);

}  // namespace oravel::platform
