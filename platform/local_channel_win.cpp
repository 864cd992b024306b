// The local channel on Windows: a named pipe whose name is derived from the state folder's final
// path and the channel's name (pipes live in a namespace of their own, not in the folder). The pipe
// admits the current user alone and no remote client; the listener makes its first instance
// (FILE_FLAG_FIRST_PIPE_INSTANCE), so that a pipe someone else made first is refused, and a sender
// talks only to a pipe whose server runs as the current user. The listening instance waits for a
// connection through an overlapped ConnectNamedPipe that take() only looks at, so that take()
// never waits. Pipe handles fit in the descriptor fields: only the low 32 bits of a handle are
// significant (HandleToLong, LongToHandle).
#include "platform/local_channel.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/entry_open_win.h"
#include "platform/sha256.h"
#include "platform/utf8_path.h"

namespace oravel::platform {
namespace {

constexpr std::size_t largestMessage = 64;
constexpr int connectionsPerTake = 8;
constexpr std::size_t largestWaiting = 8;

// "\\.\pipe\Kestrelworks-<SHA-256 of the folder's final path, "|" and the name>".
std::wstring pipeName(const std::filesystem::path& folder, std::string_view name) {
  std::error_code error;
  const FolderHandle opened = FolderHandle::open(folder, error);
  if (!opened.valid()) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFinalPathNameByHandleW(windows::nativeHandle(opened.handle()), path.data(),
                                                   static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (size == 0) return {};
    const bool fits = size < path.size();
    path.resize(size);
    if (fits) break;
  }
  ::CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));  // the file system ignores case
  std::string key;
  try {
    key = windows::narrow(path) + "|" + std::string(name);
  } catch (const std::exception&) {
    return {};
  }
  Sha256 hash;
  std::array<std::uint8_t, 32> digest{};
  if (!hash.update(key.data(), key.size()) || !hash.finish(digest)) return {};
  return L"\\\\.\\pipe\\Kestrelworks-" + windows::wide(hex(digest.data(), digest.size()));
}

// The current user alone, no inheritance of other entries: "D:P(A;;GA;;;<user SID>)".
struct UserOnly {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor{nullptr, &::LocalFree};
};

bool currentUserSidText(std::wstring& text) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const windows::OwnedHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return false;
  text = sid;
  ::LocalFree(sid);
  return true;
}

bool userOnly(UserOnly& security) {
  std::wstring sid;
  if (!currentUserSidText(sid)) return false;
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  security.descriptor.reset(descriptor);
  security.attributes.lpSecurityDescriptor = descriptor;
  return true;
}

HANDLE newInstance(const std::wstring& name, bool first) {
  UserOnly security;
  if (!userOnly(security)) return INVALID_HANDLE_VALUE;
  return ::CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 0, largestMessage + 1, 0, &security.attributes);
}

// The process at the other end runs as the current user.
bool sameUser(DWORD processId) {
  windows::OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) return false;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return false;
  const windows::OwnedHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> theirs(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, theirs.data(), size, &size)) return false;
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid, &sid)) return false;
  const std::wstring their(sid);
  ::LocalFree(sid);
  std::wstring mine;
  return currentUserSidText(mine) && mine == their;
}

HANDLE handleOf(int descriptor) { return ::LongToHandle(descriptor); }

// The listening instance's wait for a client.
struct Connecting {
  OVERLAPPED overlapped{};
  windows::OwnedHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool connected = false;  // a client came before the wait began

  // Starts waiting on `pipe`; false when the pipe cannot wait.
  bool start(HANDLE pipe) {
    if (!event.valid()) return false;
    ::ResetEvent(event.get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    connected = false;
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = ::GetLastError();
    connected = error == ERROR_PIPE_CONNECTED;
    return connected || error == ERROR_IO_PENDING;
  }

  bool ready(HANDLE pipe) {
    if (connected) return true;
    DWORD ignored = 0;
    return ::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0 &&
           ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
  }
};

}  // namespace

LocalListener::~LocalListener() {
  for (const Waiting& waiting : waiting_) ::CloseHandle(handleOf(waiting.descriptor));
  if (descriptor_ >= 0) ::CloseHandle(handleOf(descriptor_));
}

LocalListener::Opened LocalListener::open(const std::filesystem::path& folder, std::string_view name) {
  if (descriptor_ >= 0) return Opened::failed;
  const std::wstring pipe = pipeName(folder, name);
  if (pipe.empty()) return Opened::refused;
  windows::OwnedHandle instance(newInstance(pipe, true));
  if (!instance.valid()) return Opened::failed;
  auto connecting = std::make_shared<Connecting>();
  if (!connecting->start(instance.get())) return Opened::failed;
  connecting_ = connecting;
  descriptor_ = ::HandleToLong(instance.release());
  folder_ = folder;
  name_ = name;
  return Opened::done;
}

std::vector<std::string> LocalListener::take() {
  std::vector<std::string> messages;
  if (descriptor_ < 0) return messages;
  const auto now = std::chrono::steady_clock::now();
  const std::wstring pipe = pipeName(folder_, name_);
  for (int i = 0; i < connectionsPerTake && waiting_.size() < largestWaiting && !pipe.empty() && descriptor_ >= 0;
       ++i) {
    auto* connecting = static_cast<Connecting*>(connecting_.get());
    if (connecting == nullptr || !connecting->ready(handleOf(descriptor_))) break;
    const HANDLE next = newInstance(pipe, false);
    if (next == INVALID_HANDLE_VALUE) break;
    const HANDLE connection = handleOf(std::exchange(descriptor_, ::HandleToLong(next)));
    // An instance that cannot wait for the next client ends listening; nothing is lost but the
    // bringing to front of a later start.
    if (!connecting->start(next)) {
      ::CloseHandle(next);
      descriptor_ = -1;
    }
    ULONG client = 0;
    if (::GetNamedPipeClientProcessId(connection, &client) && sameUser(client)) {
      waiting_.push_back({::HandleToLong(connection), now + std::chrono::seconds(1)});
    } else {
      ::CloseHandle(connection);
    }
  }
  // A connection whose line has not arrived whole yet is looked at again at the next call, for a
  // second; a longer line is dropped unread.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const HANDLE connection = handleOf(it->descriptor);
    char buffer[largestMessage + 1];
    DWORD available = 0;
    const bool peeked = ::PeekNamedPipe(connection, buffer, sizeof buffer, &available, nullptr, nullptr);
    const std::string_view seen(buffer, peeked ? available : 0);
    const std::size_t end = seen.find('\n');
    const bool whole = end != std::string_view::npos && end < largestMessage;
    const bool later = peeked && !whole && seen.size() <= largestMessage && now < it->until;
    if (later) {
      ++it;
      continue;
    }
    if (whole) messages.emplace_back(seen.substr(0, end));
    ::CloseHandle(connection);
    it = waiting_.erase(it);
  }
  return messages;
}

bool sendLocalMessage(const std::filesystem::path& folder, std::string_view name, std::string_view message,
                      std::chrono::milliseconds limit) {
  if (message.size() + 1 > largestMessage) return false;
  const std::wstring pipe = pipeName(folder, name);
  if (pipe.empty()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  windows::OwnedHandle connection;
  for (;;) {
    // SECURITY_IDENTIFICATION: the listener may learn who we are, never act as us.
    connection.reset(::CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (connection.valid()) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(20);
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(connection.get(), &server) || !sameUser(server)) return false;
  const std::string line = std::string(message) + "\n";
  DWORD written = 0;
  return ::WriteFile(connection.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

}  // namespace oravel::platform
