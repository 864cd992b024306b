#include "platform/process.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/entry_open_win.h"
#include "platform/utf8_path.h"

namespace oravel::platform {
namespace {

std::string reason(DWORD error) { return windows::errorCode(error).message(); }

// One argument in the quoting CommandLineToArgvW and the C runtime undo: always between double
// quotes; a run of backslashes is doubled before a double quote (which is escaped) and before the
// closing quote, and kept as it is elsewhere.
std::wstring quotedArgument(std::wstring_view argument) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    result += c;
    backslashes = 0;
  }
  result.append(2 * backslashes, L'\\');
  result += L'"';
  return result;
}

std::wstring startCommandLine(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quotedArgument(windows::wide(argument));
  }
  return line;
}

// The current environment with `extra` ("NAME=value") added or replacing a variable of the same
// name (names compare without case, as Windows compares them), as a block of NUL-ended entries
// sorted by name.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
             CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> variables;
  std::vector<std::wstring> hidden;  // "=C:=C:\..." entries keep their place ahead of the others
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const std::size_t equals = text.find(L'=', 1);
      if (text.front() == L'=' || equals == std::wstring_view::npos) {
        hidden.emplace_back(text);
        continue;
      }
      variables[std::wstring(text.substr(0, equals))] = std::wstring(text.substr(equals + 1));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : extra) {
    const std::wstring text = windows::wide(entry);
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) throw std::runtime_error("Variable d'environnement invalide : " + entry);
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::wstring result;
  for (const std::wstring& entry : hidden) result += entry + L'\0';
  for (const auto& [name, value] : variables) result += name + L'=' + value + L'\0';
  result += L'\0';
  return result;
}

// The null device for a program that does not share our standard handles.
windows::OwnedHandle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return windows::OwnedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                            OPEN_EXISTING, 0, nullptr));
}

// The path of the open file, to start that very file: while it is held open without write sharing
// nobody can change its bytes, and a rename moves the name the handle reports along with it.
std::filesystem::path pathOfOpenFile(FileHandle::Native native) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFinalPathNameByHandleW(windows::nativeHandle(native), path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) throw std::runtime_error("Programme vérifié introuvable : " + reason(::GetLastError()));
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);
  }
}

}  // namespace

std::filesystem::path findProgram(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return {};
  std::wstring folders;
  if (const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0); size > 0) {
    folders.resize(size);
    folders.resize(::GetEnvironmentVariableW(L"PATH", folders.data(), size));
  } else {
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    folders.assign(system, length < MAX_PATH ? length : 0);
  }
  const std::filesystem::path file = windows::wide(name);
  std::wstring_view rest = folders;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(L';'), rest.size());
    const std::filesystem::path folder(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Only absolute folders: a relative one depends on the current folder.
    if (folder.empty() || !folder.is_absolute()) continue;
    for (const std::filesystem::path& candidate : {folder / file, folder / (file.native() + L".exe")}) {
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return {};
}

int currentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

Process::~Process() = default;

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exit_(std::exchange(other.exit_, std::nullopt)),
      processHandle_(std::move(other.processHandle_)),
      job_(std::move(other.job_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
    processHandle_ = std::move(other.processHandle_);
    job_ = std::move(other.job_);
  }
  return *this;
}

Process Process::start(const ProcessStart& request) {
  if (request.executable.empty()) throw std::runtime_error("Aucun programme à démarrer.");
  std::vector<std::string> arguments = request.arguments;
  if (arguments.empty()) arguments.push_back(utf8(request.executable));
  // A relative program path names a file relative to the caller's folder, not the child's.
  const std::filesystem::path executable = request.executableDescriptor != FileHandle::invalid
                                               ? pathOfOpenFile(request.executableDescriptor)
                                               : std::filesystem::absolute(request.executable);
  std::wstring line = startCommandLine(arguments);
  std::wstring environment = environmentBlock(request.extraEnvironment);

  // Only the handles listed here are inherited: the standard ones and those the caller names.
  windows::OwnedHandle nullInput, nullOutput;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (request.inheritStandardHandles) {
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  } else {
    nullInput = nullDevice(GENERIC_READ);
    nullOutput = nullDevice(GENERIC_WRITE);
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = nullOutput.get();
    startup.StartupInfo.hStdError = nullOutput.get();
  }
  std::vector<HANDLE> inherited;
  for (HANDLE standard : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
    if (standard != nullptr && standard != INVALID_HANDLE_VALUE &&
        std::find(inherited.begin(), inherited.end(), standard) == inherited.end() &&
        ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      inherited.push_back(standard);
    }
  }
  for (FileHandle::Native native : request.inheritedDescriptors) {
    HANDLE handle = windows::nativeHandle(native);
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw std::runtime_error(utf8(executable) + " : " + reason(::GetLastError()));
    }
    inherited.push_back(handle);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributeBuffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    throw std::runtime_error(utf8(executable) + " : " + reason(::GetLastError()));
  }
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeList() { ::DeleteProcThreadAttributeList(list); }
  } attributeList{attributes};
  if (!inherited.empty()) {
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    startup.lpAttributeList = attributes;
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (request.newSession) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started{};
  const BOOL created = ::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                                        environment.data(),
                                        request.workingFolder.empty() ? nullptr : request.workingFolder.c_str(),
                                        &startup.StartupInfo, &started);
  const DWORD failure = ::GetLastError();
  // The handles the caller lent stay theirs, not inherited by later programs.
  for (FileHandle::Native native : request.inheritedDescriptors) {
    ::SetHandleInformation(windows::nativeHandle(native), HANDLE_FLAG_INHERIT, 0);
  }
  if (!created) throw std::runtime_error(utf8(request.executable) + " : " + reason(failure));
  windows::OwnedHandle thread(started.hThread);
  Process process;
  process.pid_ = static_cast<int>(started.dwProcessId);
  process.processHandle_ = windows::fileHandle(windows::OwnedHandle(started.hProcess));
  // A job of its own, so that kill() ends what the program started too; the job does not end it
  // when this handle closes (a started program goes on by itself).
  windows::OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && ::AssignProcessToJobObject(job.get(), started.hProcess)) {
    process.job_ = windows::fileHandle(std::move(job));
  }
  ::ResumeThread(thread.get());
  return process;
}

std::optional<ProcessExit> Process::wait(std::chrono::milliseconds timeout) {
  if (!processHandle_.valid() || exit_) return exit_;
  const auto limit = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  const DWORD result = ::WaitForSingleObject(windows::nativeHandle(processHandle_), static_cast<DWORD>(limit));
  if (result == WAIT_TIMEOUT) return std::nullopt;
  if (result != WAIT_OBJECT_0) throw std::runtime_error("WaitForSingleObject : " + reason(::GetLastError()));
  DWORD code = 0;
  if (!::GetExitCodeProcess(windows::nativeHandle(processHandle_), &code)) {
    throw std::runtime_error("GetExitCodeProcess : " + reason(::GetLastError()));
  }
  // An exception that ended the program is its exit code (0xC0000005 for an access violation).
  exit_ = ProcessExit{static_cast<int>(code), 0};
  return exit_;
}

void Process::kill() {
  if (!running() || !processHandle_.valid()) return;
  if (job_.valid() && ::TerminateJobObject(windows::nativeHandle(job_), 1)) return;
  ::TerminateProcess(windows::nativeHandle(processHandle_), 1);
}

}  // namespace oravel::platform
