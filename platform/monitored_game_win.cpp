// The game under the Windows debugging interface: the monitor's one thread starts the game as its
// debuggee and handles every debug event. First-chance exceptions go back to the game's own
// handlers; a last-chance exception (one no handler took) is dumped with MiniDumpWriteDump, then
// ends the game. A game that wants a dump while it keeps running says so with the marker on its
// debug output.
#include "platform/monitored_game.h"

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/minidump.h"
#include "platform/wide_text_win.h"

namespace oravel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* startFailure = "Démarrage du jeu impossible.";
constexpr const char* watchFailure = "Suivi du jeu interrompu.";
constexpr const char* exitUnknown = "Code de sortie du jeu indisponible.";
constexpr char dumpMarker[38] = "Quarrion: unhandled application error";
// Filtered memory and module paths, no optional data: a small dump that still names the crash.
constexpr MINIDUMP_TYPE dumpFlags =
    static_cast<MINIDUMP_TYPE>(MiniDumpFilterMemory | MiniDumpFilterModulePaths | MiniDumpWithoutOptionalData);
static_assert(dumpFlags == 0x488);
constexpr UINT noErrorBoxes = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The quoting that CommandLineToArgvW undoes: every argument in double quotes, backslashes doubled
// only where they precede a quote.
void appendQuoted(std::wstring& line, std::wstring_view argument) {
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line.push_back(c);
    backslashes = 0;
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

std::wstring wide(std::string_view text) {
  auto converted = wideFromUtf8(text);
  if (!converted) throw std::runtime_error(startFailure);
  return *converted;
}

std::wstring commandLine(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(L' ');
    appendQuoted(line, wide(argument));
  }
  return line;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The monitor's environment without the withheld variables, then the game's own: a block of
// NAME=value strings, each ended by a zero, the block by another.
std::wstring environmentBlock(const MonitoredGame& game) {
  std::vector<std::wstring> withheld;
  for (const std::string& name : game.withheldVariables) withheld.push_back(wide(name));
  std::vector<std::wstring> given;
  for (const std::string& entry : game.environment) given.push_back(wide(entry));
  const auto nameOf = [](std::wstring_view entry) {
    // "=C:=C:\..." entries of the drive folders keep their leading '='.
    return entry.substr(0, entry.find(L'=', 1));
  };
  std::wstring block;
  const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> current(GetEnvironmentStringsW(),
                                                                           &FreeEnvironmentStringsW);
  if (!current) throw std::runtime_error(startFailure);
  for (const wchar_t* entry = current.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::wstring_view name = nameOf(text);
    const auto matches = [&](const std::wstring& other) { return sameName(nameOf(other), name); };
    if (std::any_of(withheld.begin(), withheld.end(), [&](const std::wstring& w) { return sameName(w, name); }) ||
        std::any_of(given.begin(), given.end(), matches)) {
      continue;
    }
    block.append(text).push_back(L'\0');
  }
  for (const std::wstring& entry : given) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The log takes standard output and error. A link in its place is not followed and anything but a
// file on disk (a pipe would block the game) is not used.
Handle openLog(const fs::path& path) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle log(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (log.get() == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(log.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(log.get(), &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !SetEndOfFile(log.get())) {
    return nullptr;
  }
  return log;
}

Handle openNul() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return nul.get() == INVALID_HANDLE_VALUE ? nullptr : std::move(nul);
}

// Only the handles listed reach the game, even when the monitor holds other inheritable ones.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    if (handles_.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) throw std::runtime_error(startFailure);
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw std::runtime_error(startFailure);
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }
  bool any() const { return !handles_.empty(); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The release hold is made inheritable for the start only.
class HeldForStart {
 public:
  explicit HeldForStart(HANDLE handle) : handle_(handle) {
    DWORD flags = 0;
    if (handle_ == nullptr || !GetHandleInformation(handle_, &flags)) throw std::runtime_error(startFailure);
    wasInheritable_ = (flags & HANDLE_FLAG_INHERIT) != 0;
    if (!wasInheritable_ && !SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw std::runtime_error(startFailure);
    }
  }
  ~HeldForStart() {
    if (!wasInheritable_) SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0);
  }
  HeldForStart(const HeldForStart&) = delete;
  HeldForStart& operator=(const HeldForStart&) = delete;

 private:
  HANDLE handle_;
  bool wasInheritable_ = true;
};

struct Started {
  Handle process;
  DWORD processId = 0;
  bool debugged = false;
};

// The error mode is inherited by the game: neither shows the system's error boxes.
class QuietErrors {
 public:
  QuietErrors() : previous_(SetErrorMode(noErrorBoxes)) {}
  ~QuietErrors() { SetErrorMode(previous_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  UINT previous_;
};

Started startGame(const MonitoredGame& game) {
  const std::wstring application = game.executable.wstring();
  std::wstring line = commandLine(game.arguments);
  std::wstring environment = environmentBlock(game);
  const std::wstring workingFolder = game.workingFolder.wstring();

  Handle log = openLog(game.log);
  Handle nul = openNul();
  const bool redirect = log && nul;
  std::optional<HeldForStart> held;
  std::vector<HANDLE> inherited;
  if (redirect) inherited = {nul.get(), log.get()};
  if (game.inherited != FileHandle::invalid) {
    const HANDLE hold = reinterpret_cast<HANDLE>(game.inherited);
    held.emplace(hold);
    inherited.push_back(hold);
  }
  const InheritedHandles handles(inherited);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = handles.list();
  if (redirect) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = log.get();
    startup.StartupInfo.hStdError = log.get();
  }
  const DWORD common = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (handles.any() ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const QuietErrors quiet;
  PROCESS_INFORMATION information{};
  const auto create = [&](DWORD flags) {
    std::wstring writable = line;  // CreateProcessW may write into the command line
    return CreateProcessW(application.c_str(), writable.data(), nullptr, nullptr, handles.any() ? TRUE : FALSE,
                          flags, environment.data(), workingFolder.empty() ? nullptr : workingFolder.c_str(),
                          &startup.StartupInfo, &information) != 0;
  };
  // A refused debugger (another one attached to the monitor, a policy) leaves the game to run
  // without dumps.
  bool debugged = !game.dump.empty() && create(common | DEBUG_ONLY_THIS_PROCESS);
  if (!debugged && !create(common)) throw std::runtime_error(startFailure);
  CloseHandle(information.hThread);
  return {Handle(information.hProcess), information.dwProcessId, debugged};
}

// The first dump of a run stays: an existing file is never replaced. A dump that failed or whose
// size is out of bounds is removed.
bool writeDump(HANDLE process, DWORD processId, const fs::path& path, MINIDUMP_EXCEPTION_INFORMATION* exception) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = MiniDumpWriteDump(process, processId, file, dumpFlags, exception, nullptr, nullptr) != FALSE;
  LARGE_INTEGER size{};
  const bool kept = written && GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) >= smallestDump &&
                    static_cast<std::uint64_t>(size.QuadPart) <= largestDump;
  const bool closed = CloseHandle(file) != FALSE;
  if (kept && closed) return true;
  DeleteFileW(path.c_str());
  return false;
}

class Watch {
 public:
  Watch(Started& game, fs::path dumpPath) : game_(game), dumpPath_(std::move(dumpPath)) {}

  // The game's exit code, or nothing when the debugging interface failed (the caller detaches).
  std::optional<DWORD> run() {
    DebugSetProcessKillOnExit(FALSE);  // the game goes on if the monitor dies
    for (;;) {
      DEBUG_EVENT event{};
      if (!WaitForDebugEvent(&event, INFINITE)) return std::nullopt;
      const DWORD status = handle(event);
      if (!ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status)) return std::nullopt;
      if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == game_.processId) {
        // The process is gone only once its handle is signalled: until then its folder and files
        // are still in use.
        WaitForSingleObject(game_.process.get(), INFINITE);
        return event.u.ExitProcess.dwExitCode;
      }
    }
  }

  bool dumpWritten() const { return dumpWritten_; }

 private:
  DWORD handle(const DEBUG_EVENT& event) {
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        return DBG_CONTINUE;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        return DBG_CONTINUE;
      case EXCEPTION_DEBUG_EVENT:
        return onException(event);
      case OUTPUT_DEBUG_STRING_EVENT:
        onOutput(event);
        return DBG_CONTINUE;
      default:
        return DBG_CONTINUE;
    }
  }

  DWORD onException(const DEBUG_EVENT& event) {
    const EXCEPTION_DEBUG_INFO& information = event.u.Exception;
    if (information.dwFirstChance != 0) {
      // The loader's breakpoint when the debuggee starts is the debugger's; every other exception
      // is the game's to handle.
      if (initialBreakpoint_ && information.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
        initialBreakpoint_ = false;
        return DBG_CONTINUE;
      }
      return DBG_EXCEPTION_NOT_HANDLED;
    }
    dumpWithContext(event);
    return DBG_EXCEPTION_NOT_HANDLED;  // the system ends the game
  }

  void dumpWithContext(const DEBUG_EVENT& event) {
    const Handle thread(OpenThread(THREAD_GET_CONTEXT, FALSE, event.dwThreadId));
    EXCEPTION_RECORD record = event.u.Exception.ExceptionRecord;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_ALL;
    EXCEPTION_POINTERS pointers{&record, &context};
    MINIDUMP_EXCEPTION_INFORMATION exception{event.dwThreadId, &pointers, FALSE};
    const bool withContext = thread && GetThreadContext(thread.get(), &context);
    dump(withContext ? &exception : nullptr);
  }

  // A dump request: exactly the marker and its zero, in narrow characters.
  void onOutput(const DEBUG_EVENT& event) {
    const OUTPUT_DEBUG_STRING_INFO& output = event.u.DebugString;
    if (output.fUnicode != 0 || output.nDebugStringLength != sizeof dumpMarker) return;
    char text[sizeof dumpMarker]{};
    SIZE_T read = 0;
    if (!ReadProcessMemory(game_.process.get(), output.lpDebugStringData, text, sizeof text, &read) ||
        read != sizeof text || std::memcmp(text, dumpMarker, sizeof dumpMarker) != 0) {
      return;
    }
    dump(nullptr);
  }

  void dump(MINIDUMP_EXCEPTION_INFORMATION* exception) {
    if (dumpWritten_ || dumpPath_.empty()) return;
    dumpWritten_ = writeDump(game_.process.get(), game_.processId, dumpPath_, exception);
  }

  Started& game_;
  fs::path dumpPath_;
  bool initialBreakpoint_ = true;
  bool dumpWritten_ = false;
};

MonitoredExit waitForExit(HANDLE process) {
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
    throw std::runtime_error(exitUnknown);
  }
  return {code, 0, false};
}

}  // namespace

MonitoredExit runMonitoredGame(const MonitoredGame& game) {
  Started started = startGame(game);
  if (!started.debugged) return waitForExit(started.process.get());
  Watch watch(started, game.dump);
  if (const std::optional<DWORD> code = watch.run()) return {*code, 0, watch.dumpWritten()};
  // The debugging interface failed: the game is let go and waited for like any other process.
  if (!DebugActiveProcessStop(started.processId)) throw std::runtime_error(watchFailure);
  MonitoredExit exit = waitForExit(started.process.get());
  exit.dumpWritten = watch.dumpWritten();
  return exit;
}

}  // namespace oravel::platform
