// The games' side of the contract that speaks to the system on Windows: the phase file and the
// monitor's channel, which is the debugging interface itself (the monitor reads the game's debug
// output).
#include <windows.h>

#include <string>

#include "samples/game_contract.h"

namespace oravel::samples {

void writePhase(Phase phase) {
  const wchar_t* folder = _wgetenv(L"QUARRION_CRASH_DIR");
  if (folder == nullptr || *folder == L'\0') return;
  const std::wstring file = std::wstring(folder) + L"\\phase";
  // Never through a reparse point in the file's place.
  const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  const std::string text = std::string(phaseName(phase)) + "\n";
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
}

// The bytes (the marker and its terminating zero) as one debug string: the monitor, our debugger,
// sees it before the call returns, so the dump shows the game as it was when it asked.
bool sendToMonitor(std::string_view bytes) {
  if (!IsDebuggerPresent() || bytes.empty() || bytes.back() != '\0') return false;
  OutputDebugStringA(bytes.data());
  return true;
}

}  // namespace oravel::samples
