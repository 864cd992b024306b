/*
 * Starts the reference service as a child with posix_spawn, its standard output on a pipe, and
 * takes the first line it prints as the origin that every later call uses. For TLS,
 * makeCertificates first builds a short-lived CA and a server certificate with the openssl
 * command, and the CA path then feeds trustEnvironment, trustInThisProcess and control's own
 * client. Control routes go through control, which throws on any answer other than 200, and
 * publish runs the separate publishing tool on the same data folder. stop sends SIGTERM, then
 * SIGKILL if needed, and marks the process gone so the destructor's own stop does nothing.
 */
#include "tests/support/test_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"

// Passed to posix_spawn so that the service inherits this process's environment.
extern char** environ;

namespace oravel::testing {
namespace {

// Bounds the whole wait for the origin line.
constexpr auto startTimeout = std::chrono::seconds(30);
// Bounds each wait for an exit, so stop can take up to twice this: once after SIGTERM, once after
// SIGKILL.
constexpr auto stopTimeout = std::chrono::seconds(10);

// Used for the openssl steps: a nonzero exit becomes an exception carrying the program's error
// output.
void runOrThrow(const std::vector<std::string>& arguments) {
  const ProgramResult result = runProgram(arguments);
  if (result.exitCode != 0) {
    throw std::runtime_error(arguments[0] + " a échoué (" + std::to_string(result.exitCode) + ") : " + result.err);
  }
}

// Reads the service's first line (its origin) or fails when it ends or takes too long.
std::string readOriginLine(int fd, pid_t pid) {
  std::string line;
  // One deadline for the whole read, so each poll gets only the time left rather than a fresh 30
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  // Reads until a newline has arrived; anything after it in the same read is dropped by the substr
  // at the end.
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("quarrion_service n’a pas annoncé son adresse à temps");
    pollfd poller{fd, POLLIN, 0};
    // An interrupted poll is not an error: the loop recomputes the time left and polls again.
    if (::poll(&poller, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
    }
    // Nothing ready (timeout or interruption); the check at the top of the loop decides whether to
    // go on.
    if (poller.revents == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      line.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      throw std::runtime_error("quarrion_service s’est arrêté au démarrage (code " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
  }
  return line.substr(0, line.find('\n'));
}

// The exit code once the process ended within `timeout` (128 + signal for a signal).
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG checks without blocking; the loop repeats every 10 ms until the deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // For example, a process ended by SIGKILL (9) gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // ECHILD means already reaped or not a child: reported as -1 at once instead of waiting out
    // the timeout.
    if (done < 0 && errno == ECHILD) return -1;
    // nullopt means still running when the time ran out, which stop uses to move from SIGTERM to
    // SIGKILL.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// These three paths are fixed by the build through macros.
std::filesystem::path servicePath() { return QUARRION_SERVICE_PATH; }
std::filesystem::path publishPath() { return QUARRION_PUBLISH_PATH; }
std::filesystem::path testSigningKeyPath() { return ORAVEL_TEST_SIGNING_KEY; }
// The key's text, read from the file on each call.
std::string testSigningKey() { return readFile(testSigningKeyPath()); }

// Delegates with no extra arguments.
TestService::TestService(Transport transport, bool faultMode) : TestService(transport, faultMode, {}) {}

TestService::TestService(Transport transport, bool faultMode, const std::vector<std::string>& extraArguments)
    : folder_("oravel-service") {
  // Made before the service starts, since it is passed with --data.
  std::filesystem::create_directories(dataFolder());
  // Passwords hashed at the lowest allowed cost: the tests create and check about a hundred and thirty.
  std::vector<std::string> arguments = {servicePath().string(), "--data", dataFolder().string(), "--port", "0",
                                        "--scrypt-cost", "1024"};
  if (faultMode) arguments.push_back("--enable-faults");
  // Extra arguments come after the defaults and before the transport options.
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  if (transport == Transport::tls) {
    // The certificate files must exist before the service starts, as their paths are its
    // arguments.
    makeCertificates();
    arguments.insert(arguments.end(), {"--cert", (folder_ / "server.pem").string(), "--key",
                                       (folder_ / "server.key").string()});
  } else {
    arguments.push_back("--plain-http");
  }

  int fds[2];
  // O_CLOEXEC keeps the read end out of the child; the write end reaches it only as descriptor 1
  // through dup2, which does not carry the flag over.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null; standard error is not redirected and stays shared with the
  // tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  // argv points into `arguments`, which lives past posix_spawn; data() gives the writable pointers
  // argv needs.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent keeps only the read end, its write end having just been closed, so a read sees end
  // of file once the service ends.
  outputFd_ = fds[0];
  if (spawned != 0) {
    ::close(outputFd_);
    throw std::runtime_error("Démarrage impossible de quarrion_service : " + std::string(std::strerror(spawned)));
  }
  // The destructor does not run for a constructor that throws, so a service that fails to announce
  // itself is killed and reaped here before rethrowing.
  try {
    origin_ = readOriginLine(outputFd_, pid_);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    waitForExit(pid_, stopTimeout);
    ::close(outputFd_);
    throw;
  }
}

TestService::~TestService() {
  // Does nothing when a test already called stop.
  stop();
  if (outputFd_ >= 0) ::close(outputFd_);
}

int TestService::stop() {
  // pid_ is -1 once stopped or never started, so a second call returns -1 without sending a
  // signal.
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  auto code = waitForExit(pid_, stopTimeout);
  // Still running after SIGTERM and stopTimeout: SIGKILL, then one more wait.
  if (!code) {
    ::kill(pid_, SIGKILL);
    code = waitForExit(pid_, stopTimeout);
  }
  pid_ = -1;
  // -1 when even SIGKILL did not end it within the wait.
  return code.value_or(-1);
}

void TestService::makeCertificates() {
  // Every certificate file goes into the service's temporary folder.
  const auto path = [this](const char* name) { return (folder_ / name).string(); };
  {
    // The inner scope closes the stream, so the extension file is complete before openssl reads
    // it.
    std::ofstream extensions(folder_ / "server.ext");
    extensions << "basicConstraints = critical, CA:FALSE\n"
                  "keyUsage = critical, digitalSignature, keyEncipherment\n"
                  "extendedKeyUsage = serverAuth\n"
                  "subjectAltName = IP:127.0.0.1, DNS:localhost\n";
  }
  // A self-signed P-256 CA, valid two days, allowed to sign certificates.
  runOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
              "/CN=Oravel Games Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
  // The server's key and signing request.
  runOrThrow({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
              "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
  // The CA signs the request with the extension file; -CAcreateserial writes a serial file next to
  // ca.pem.
  runOrThrow({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
              path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile",
              path("server.ext")});
  // Set only after all three steps succeeded; an empty caFile_ is what marks plain http in the
  // methods below.
  caFile_ = folder_ / "ca.pem";
}

std::vector<std::string> TestService::trustEnvironment() const {
  if (caFile_.empty()) return {};
  return {"SSL_CERT_FILE=" + caFile_.string()};
}

void TestService::trustInThisProcess() const {
  // The overwrite flag 1 replaces any value already set, for the whole process.
  if (!caFile_.empty()) ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
}

nlohmann::json TestService::publish(const std::filesystem::path& folder, std::string_view base,
                                    std::string_view component,
                                    const std::vector<std::string>& capabilities,
                                    std::string_view commit) const {
  // Publishes into the service's own data folder, signed with the test key.
  std::vector<std::string> arguments = {publishPath().string(), "--data",   dataFolder().string(),
                                        "--base",               std::string(base), "--source",
                                        folder.string(),        "--component", std::string(component),
                                        "--key",                testSigningKeyPath().string()};
  // An empty commit leaves the option out altogether.
  if (!commit.empty()) arguments.insert(arguments.end(), {"--commit", std::string(commit)});
  // One --capability pair per entry.
  for (const auto& capability : capabilities) arguments.insert(arguments.end(), {"--capability", capability});
  const ProgramResult result = runProgram(arguments);
  if (result.exitCode != 0) {
    throw std::runtime_error("quarrion_publish a échoué (" + std::to_string(result.exitCode) + ") : " + result.err);
  }
  // The tool's standard output must be JSON; parse throws otherwise.
  return nlohmann::json::parse(result.out);
}

nlohmann::json TestService::control(std::string_view method, std::string_view path, const std::string& body) const {
  // A new client for each control call; with TLS it trusts the test CA file.
  httplib::Client client(origin_);
  if (!caFile_.empty()) client.set_ca_cert_path(caFile_.c_str());
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  const std::string target(path);
  // Any method other than GET and DELETE is sent as a POST with a JSON body.
  httplib::Result result = method == "GET"      ? client.Get(target.c_str())
                           : method == "DELETE" ? client.Delete(target.c_str())
                                                : client.Post(target.c_str(), body, "application/json");
  if (!result) {
    throw std::runtime_error("Service de test injoignable : " + httplib::to_string(result.error()));
  }
  if (result->status != 200) {
    throw std::runtime_error("Service de test : " + std::string(method) + " " + target + " → HTTP " +
                             std::to_string(result->status) + " " + result->body);
  }
  // An empty 200 answer becomes an empty object.
  return result->body.empty() ? nlohmann::json::object() : nlohmann::json::parse(result->body);
}

// The fault object or array goes as the JSON body of the control POST.
void TestService::setFault(const nlohmann::json& fault) const { control("POST", "/_test/faults", fault.dump()); }
void TestService::clearFaults() const { control("DELETE", "/_test/faults", {}); }
nlohmann::json TestService::requests() const { return control("GET", "/_test/requests", {}); }
void TestService::clearRequests() const { control("DELETE", "/_test/requests", {}); }

}  // namespace oravel::testing
