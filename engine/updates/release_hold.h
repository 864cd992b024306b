#pragma once
// Keeps a release folder on disk while a program started from it runs.
//
// Whoever starts a program from a release ("releases"/revision of a game, "launcher/releases"/
// revision of the launcher) first takes a hold on it: a shared lock on the release folder itself,
// opened without following a link (platform/folder_handle.h); nothing is written. The hold's
// handle (the open folder) is handed to the started program
// (oravel::platform::ProcessStart::inheritedDescriptors): the lock belongs to the open file, not
// to a process, so it lasts exactly as long as the last process keeping that descriptor open,
// even when the starter dies first. A program that starts another (the monitor starting the game)
// takes its own hold and hands that one on. Cleaning removes a release only after taking the
// exclusive lock without waiting, and leaves it for a later cleaning when it cannot.
#include <filesystem>
#include <system_error>

#include "platform/file_handle.h"

namespace qrn::updates {

class ReleaseHold {
 public:
  ReleaseHold() = default;
  // Holds `release` when it is a folder that nobody is removing. Never throws: when the hold
  // cannot be taken (a link in its place, no such folder) `held` is false, and the caller starts
  // its program all the same.
  explicit ReleaseHold(const std::filesystem::path& release);
  ~ReleaseHold();
  ReleaseHold(ReleaseHold&& other) noexcept;
  ReleaseHold& operator=(ReleaseHold&& other) noexcept;
  ReleaseHold(const ReleaseHold&) = delete;
  ReleaseHold& operator=(const ReleaseHold&) = delete;

  bool held() const { return folder_.valid(); }
  // The open folder to hand to the started program; FileHandle::invalid when not held.
  oravel::platform::FileHandle::Native descriptor() const { return folder_.native(); }

 private:
  oravel::platform::FileHandle folder_;
};

// Removes the release folder (without following links) unless a program holds it. True when it
// is gone (or was never there); false when it is in use, or could not be removed (`error`).
bool removeReleaseUnlessHeld(const std::filesystem::path& release, std::error_code& error);

}  // namespace qrn::updates
