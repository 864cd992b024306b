// The file chooser on a free desktop: org.freedesktop.portal.FileChooser over the session bus,
// else a `zenity --file-selection` process, each watched from the chooser's thread so that its
// owner can end it at any time.
#include "platform/file_chooser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/dbus_connection_posix.h"

// Passed to posix_spawn so zenity inherits this process's current environment, including changes
// made after startup.
extern char** environ;

namespace oravel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Longest path answer read from zenity; more is not a path.
constexpr std::size_t maximumAnswer = 64 * 1024;
// How long the portal may take to accept the request (it may be started on demand).
constexpr auto portalAcceptTime = std::chrono::seconds(25);

// ---------------------------------------------------------------- zenity

std::optional<std::filesystem::path> findInPath(const char* program) {
  // Without PATH no search is made, and zenity counts as absent.
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder[0] != '/') continue;  // a relative PATH entry depends on where we stand
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    struct stat status {};
    // The entry must be a regular file executable by this process; the first such match in PATH
    // order wins.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> zenityArguments(const ChooserRequest& request) {
  std::vector<std::string> arguments{"zenity", "--file-selection", "--title=" + request.title};
  // Only a known parent window makes the dialog modal and attached to it. The id goes to zenity in
  // decimal, while the portal gets it in hexadecimal.
  if (request.parentWindow != 0) {
    arguments.push_back("--modal");
    arguments.push_back("--attach=" + std::to_string(request.parentWindow));
  }
  // Folder mode returns before filters are added, since they apply to files only.
  if (request.folder) {
    arguments.push_back("--directory");
    return arguments;
  }
  for (const FileFilter& filter : request.filters) {
    std::string patterns;
    // Builds space-separated globs: a filter named "Images" with extensions png and jpg gives
    // --file-filter=Images | *.png *.jpg.
    for (const std::string& extension : filter.extensions) patterns += (patterns.empty() ? "*." : " *.") + extension;
    arguments.push_back("--file-filter=" + filter.name + " | " + patterns);
  }
  return arguments;
}

// Ends the dialog's whole process group: first politely, then for good.
void endGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  // Polls every 20 ms, for up to 2 s, for the leader to exit after SIGTERM, then sends SIGKILL and
  // waits without limit, so the child is always reaped. The negative pid addresses the whole group
  // the dialog was spawned into.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Nothing when there is no zenity; else the chosen path, empty when cancelled or ended.
std::optional<std::string> runZenity(const ChooserRequest& request, const std::atomic<bool>& stop) {
  // Only a missing zenity returns nothing. Every failure after this returns an empty string, so
  // the caller does not look further.
  const std::optional<std::filesystem::path> zenity = findInPath("zenity");
  if (!zenity) return std::nullopt;

  int pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end duplicated onto its
  // stdout.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stderr go to /dev/null; stdout is the pipe that carries the chosen path.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child lead a new group whose id is its own pid, which endGroup
  // signals as a whole.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  const std::vector<std::string> arguments = zenityArguments(request);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // After the spawn, the parent closes its write end, so read sees end of file once zenity exits.
  const int spawned = ::posix_spawn(&pid, zenity->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return std::string();
  }

  std::string answer;
  bool complete = false;
  // Each 100 ms poll timeout rechecks stop. End of file, or a read error other than EINTR, marks
  // the answer complete. A stop, or an answer longer than maximumAnswer, leaves it incomplete.
  while (!stop) {
    pollfd watched{pipe[0], POLLIN, 0};
    if (::poll(&watched, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      complete = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(count));
    if (answer.size() > maximumAnswer) break;
  }
  ::close(pipe[0]);
  // An incomplete answer means the dialog may still be up, so its group is ended and reaped, and
  // the result is empty.
  if (!complete) {
    endGroup(pid);
    return std::string();
  }
  int status = 0;
  // Reaps zenity, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // zenity exits non-zero when the user cancels; an abnormal end is treated the same way.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  // One absolute path, one line.
  if (answer.empty() || answer[0] != '/' || answer.find('\n') != std::string::npos) return std::string();
  return answer;
}

// ---------------------------------------------------------------- desktop portal

using dbus::Connection;
using dbus::Message;
using dbus::Pending;

// Appends one {sv} entry to an open a{sv} dictionary. value points at storage of the given D-Bus
// type, such as a const char* for a string. The first failing step stops the chain and returns
// false.
bool appendOption(DBusMessageIter* dictionary, const char* key, int type, const char* signature, const void* value) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  return dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
         dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
         dbus_message_iter_append_basic(&variant, type, value) && dbus_message_iter_close_container(&entry, &variant) &&
         dbus_message_iter_close_container(dictionary, &entry);
}

// "filters": a(sa(us)), each pattern a glob (kind 0).
bool appendFilters(DBusMessageIter* dictionary, const std::vector<FileFilter>& filters) {
  // Opens the dict entry, variant and array in turn and closes them in reverse at the end. Any
  // failure returns false, and openFileCall then gives no message.
  const char* key = "filters";
  DBusMessageIter entry, variant, list;
  if (!dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
      !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
      !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant) ||
      !dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list))
    return false;
  for (const FileFilter& filter : filters) {
    DBusMessageIter structure, patterns;
    const char* name = filter.name.c_str();
    if (!dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &structure) ||
        !dbus_message_iter_append_basic(&structure, DBUS_TYPE_STRING, &name) ||
        !dbus_message_iter_open_container(&structure, DBUS_TYPE_ARRAY, "(us)", &patterns))
      return false;
    for (const std::string& extension : filter.extensions) {
      DBusMessageIter pattern;
      // Each extension becomes a glob such as "*.png".
      const dbus_uint32_t glob = 0;
      const std::string text = "*." + extension;
      const char* value = text.c_str();
      if (!dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern) ||
          !dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &glob) ||
          !dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &value) ||
          !dbus_message_iter_close_container(&patterns, &pattern))
        return false;
    }
    if (!dbus_message_iter_close_container(&structure, &patterns) ||
        !dbus_message_iter_close_container(&list, &structure))
      return false;
  }
  return dbus_message_iter_close_container(&variant, &list) && dbus_message_iter_close_container(&entry, &variant) &&
         dbus_message_iter_close_container(dictionary, &entry);
}

// The portal's name of an X window: "x11:" and its id in hexadecimal; "" for none.
std::string portalParent(std::uint64_t window) {
  // Window 255 becomes "x11:ff"; 0 gives the empty string, which means no parent.
  if (window == 0) return {};
  std::ostringstream text;
  text << "x11:" << std::hex << window;
  return text.str();
}

Message openFileCall(const ChooserRequest& request, const std::string& token) {
  Message call(dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.portal.FileChooser", "OpenFile"));
  // A call that could not be created yields an empty Message.
  if (!call) return nullptr;
  DBusMessageIter arguments, options;
  dbus_message_iter_init_append(call.get(), &arguments);
  const std::string parentWindow = portalParent(request.parentWindow);
  const char* parent = parentWindow.c_str();
  const char* title = request.title.c_str();
  const char* handleToken = token.c_str();
  // D-Bus booleans must be dbus_bool_t, not bool, because append_basic reads that size through the
  // pointer.
  const dbus_bool_t yes = TRUE;
  const dbus_bool_t no = FALSE;
  const dbus_bool_t folder = request.folder ? TRUE : FALSE;
  bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent) &&
               dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title) &&
               dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options) &&
               appendOption(&options, "handle_token", DBUS_TYPE_STRING, "s", &handleToken) &&
               appendOption(&options, "modal", DBUS_TYPE_BOOLEAN, "b", &yes) &&
               appendOption(&options, "multiple", DBUS_TYPE_BOOLEAN, "b", &no) &&
               appendOption(&options, "directory", DBUS_TYPE_BOOLEAN, "b", &folder);
  // Filters are added only when choosing a file and some were given.
  if (built && !request.folder && !request.filters.empty()) built = appendFilters(&options, request.filters);
  built = built && dbus_message_iter_close_container(&arguments, &options);
  // Any failed append discards the half-built call.
  return built ? std::move(call) : nullptr;
}

// The value of one hexadecimal digit in either case, or -1 for anything else.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string pathOfFileUri(const std::string& uri) {
  std::string rest;
  if (uri.starts_with("file:///")) {
    rest = uri.substr(7);
  } else if (uri.starts_with("file://localhost/")) {
    rest = uri.substr(16);
  } else {
    return {};
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // A % needs two more characters, both hexadecimal digits; otherwise the whole URI is rejected.
    const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
    if (high < 0 || low < 0) return {};
    const char decoded = static_cast<char>(high * 16 + low);
    // A decoded NUL cannot be carried in a path string, so it rejects the URI.
    if (decoded == '\0') return {};
    path += decoded;
    // Skips the two digits just consumed.
    i += 2;
  }
  return path;
}

namespace {

// The first "uris" entry of a Response's results.
std::string firstUri(DBusMessageIter* results) {
  // results is the a{sv} dictionary that follows the response code.
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return {};
  DBusMessageIter entries;
  dbus_message_iter_recurse(results, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant, uris;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // Keys other than "uris", or a value not wrapped in a variant, move on to the next entry.
    if (std::string(key) != "uris" || !dbus_message_iter_next(&entry) ||
        dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
      continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    dbus_message_iter_recurse(&variant, &uris);
    if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&uris, &uri);
    // Only the first URI is used, matching the request's multiple = false.
    return uri;
  }
  return {};
}

void closeRequest(DBusConnection* connection, const std::string& handle) {
  Message close(dbus_message_new_method_call("org.freedesktop.portal.Desktop", handle.c_str(),
                                             "org.freedesktop.portal.Request", "Close"));
  if (!close) return;
  // No reply is awaited; the flush sends the call before runPortal returns and its connection goes
  // away.
  dbus_message_set_no_reply(close.get(), TRUE);
  dbus_connection_send(connection, close.get(), nullptr);
  dbus_connection_flush(connection);
}

bool addResponseMatch(DBusConnection* connection, const std::string& handle) {
  // Matches only Response signals on this request's object path, so other requests' answers are
  // not delivered here.
  const std::string rule =
      "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + handle + "'";
  DBusError error;
  dbus_error_init(&error);
  dbus_bus_add_match(connection, rule.c_str(), &error);
  const bool added = !dbus_error_is_set(&error);
  dbus_error_free(&error);
  return added;
}

// Nothing when no portal answers; else the chosen path, empty when cancelled or ended.
std::optional<std::string> runPortal(const std::string& address, const ChooserRequest& request,
                                     const std::atomic<bool>& stop) {
  // Without a bus there is no portal to try, and the caller falls back to zenity.
  if (address.empty()) return std::nullopt;
  Connection connection = dbus::connect(address);
  if (!connection) return std::nullopt;
  // Shared by all choosers, so tokens differ between requests in one process; the pid keeps them
  // apart across processes.
  static std::atomic<unsigned> counter{0};
  const std::string token = "oravel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  // The request path is built from the unique name: ":1.42" becomes "1_42", giving
  // .../request/1_42/ followed by the token.
  std::string sender = dbus_bus_get_unique_name(connection.get());
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
  // Listen before asking, so that a quick answer is not missed.
  if (!addResponseMatch(connection.get(), handle)) return std::nullopt;

  Message call = openFileCall(request, token);
  DBusPendingCall* raw = nullptr;
  // No D-Bus timeout; the loop below applies its own deadline and the stop flag instead.
  if (!call || !dbus_connection_send_with_reply(connection.get(), call.get(), &raw, DBUS_TIMEOUT_INFINITE) ||
      raw == nullptr)
    return std::nullopt;
  Pending pending(raw);
  const auto deadline = Clock::now() + portalAcceptTime;
  while (!dbus_pending_call_get_completed(pending.get())) {
    if (stop || Clock::now() >= deadline) {
      // The portal may already have made the request (its reply is on the way): close it under
      // the handle asked for, so no dialog outlives its owner.
      closeRequest(connection.get(), handle);
      return std::string();
    }
    // Waits up to 100 ms per round. False means the connection closed, so the portal counts as
    // absent.
    if (!dbus_connection_read_write_dispatch(connection.get(), 100)) return std::nullopt;
  }
  // A successful reply carries the object path that the Response signal will be sent on.
  Message reply(dbus_pending_call_steal_reply(pending.get()));
  const char* path = nullptr;
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
    return std::nullopt;  // no portal, or one without a file chooser
  if (handle != path) {
    // Older portals choose the request's path themselves.
    handle = path;
    // From here on, failures return an empty path, not nothing: a portal accepted the request, so
    // zenity is not tried.
    if (!addResponseMatch(connection.get(), handle)) return std::string();
  }

  for (;;) {
    // Every queued message is taken; anything but this request's Response is dropped.
    while (DBusMessage* raw = dbus_connection_pop_message(connection.get())) {
      Message message(raw);
      if (!dbus_message_is_signal(message.get(), "org.freedesktop.portal.Request", "Response") ||
          handle != dbus_message_get_path(message.get()))
        continue;
      DBusMessageIter arguments;
      if (!dbus_message_iter_init(message.get(), &arguments) ||
          dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_UINT32)
        return std::string();
      // Preset to non-zero in case reading fails. Only 0 means a choice was made, and then the
      // results follow it.
      dbus_uint32_t response = 2;
      dbus_message_iter_get_basic(&arguments, &response);
      if (response != 0 || !dbus_message_iter_next(&arguments)) return std::string();
      return pathOfFileUri(firstUri(&arguments));
    }
    // Checked after each drained queue, so ending the chooser closes the portal's dialog within
    // about one 100 ms round.
    if (stop) {
      closeRequest(connection.get(), handle);
      return std::string();
    }
    // Blocks up to 100 ms for traffic; false means the connection closed.
    if (!dbus_connection_read_write(connection.get(), 100)) return std::string();
  }
}

}  // namespace

// State shared between the owner and the dialog thread. stop is set only by the destructor, and
// open is true from open() until the answer is known. The mutex keeps open() and the destructor
// from touching thread at once.
struct FileChooser::Impl {
  std::string address;
  std::atomic<bool> stop{false};
  std::atomic<bool> open{false};
  std::mutex mutex;  // guards thread
  std::thread thread;
};

FileChooser::FileChooser(std::string busAddress) : impl_(std::make_unique<Impl>()) {
  impl_->address = dbus::busAddressOr(std::move(busAddress));
}

FileChooser::~FileChooser() {
  // Set before taking the lock, so a running dialog sees it within one poll round and returns,
  // letting the join below finish.
  impl_->stop = true;
  std::lock_guard lock(impl_->mutex);
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FileChooser::open(ChooserRequest request, ChooserCallback done) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->open) return false;
  if (impl_->thread.joinable()) impl_->thread.join();  // the previous dialog's thread has ended
  impl_->open = true;
  // Captures the raw Impl pointer; the destructor joins the thread before impl_ is freed, so the
  // pointer stays valid for the thread's whole life.
  impl_->thread = std::thread([impl = impl_.get(), request = std::move(request), done = std::move(done)] {
    std::optional<std::string> path = runPortal(impl->address, request, impl->stop);
    // zenity is tried only when the portal gave no answer at all and the chooser is not ending; an
    // empty path from the portal is final.
    if (!path && !impl->stop) path = runZenity(request, impl->stop);
    // No longer busy once the answer is known, so the callback may already allow the next dialog.
    impl->open = false;
    // Runs on the chooser thread; a missing answer is passed on as an empty path.
    done(path.value_or(std::string()));
  });
  return true;
}

// Read without the mutex, since open is atomic.
bool FileChooser::busy() const { return impl_->open; }

}  // namespace oravel::platform
