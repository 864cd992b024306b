/*
 * Starts nginx as a foreground child that proxies to the given upstream origins for one test. The
 * constructor takes a free loopback port and writes an nginx.conf whose pid, log and temp paths
 * all lie in the private folder. It then spawns nginx and polls the port until a connection
 * succeeds, nginx exits, or about five seconds pass. The destructor stops the child with SIGTERM
 * and reaps it; pid_ at -1 means there is no child to stop.
 */
#include "tests/support/nginx_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that nginx inherits this process's environment.
extern char** environ;

namespace oravel::testing {
namespace {

const char* const nginxProgram = "/usr/sbin/nginx";

// A port free at this moment on loopback.
int freePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with sin_port left at zero lets the kernel choose a port, and getsockname reads back
  // the one it chose.
  if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Closes the socket on the failure path as well, so no descriptor is leaked before the throw.
    if (probe >= 0) ::close(probe);
    throw std::runtime_error("aucun port libre");
  }
  ::close(probe);
  return ntohs(address.sin_port);
}

// Readiness probe: true only when a connect to the loopback port succeeds, that is, once something
// listens there.
bool accepts(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

}  // namespace

// Members start in declaration order, so folder_ exists before the port is chosen and the
// configuration is written.
NginxFront::NginxFront(const std::vector<std::string>& upstreams) : folder_("oravel-nginx"), port_(freePort()) {
  const std::string folder = folder_.path().string();
  std::ofstream config(folder_ / "nginx.conf");
  // As root, nginx's workers would take the nobody account, which cannot use this private folder.
  if (::geteuid() == 0) config << "user root;\n";
  // Thousands of kept-alive clients (the load generator's launchers) and their upstream connections.
  config << "worker_processes 1;\nworker_rlimit_nofile 16384;\npid " << folder << "/nginx.pid;\nerror_log " << folder
         << "/error.log;\n"
         << "events { worker_connections 8192; }\n"
         << "http {\n  access_log off;\n";
  // Points each of nginx's temporary-file directories into the private folder, so nginx needs no
  // write access to its default locations.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config << "  " << temp << "_temp_path " << folder << "/" << temp << ";\n";
  }
  config << "  keepalive_requests 100000;\n  upstream quarrion {\n";
  for (const auto& upstream : upstreams) config << "    server " << upstream.substr(upstream.find("//") + 2) << ";\n";
  // Connections to the services are kept alive and reused: they are few, the clients' are many.
  config << "    keepalive 32;\n  }\n  server {\n    listen 127.0.0.1:" << port_ << ";\n    location / {\n"
         << "      proxy_pass http://quarrion;\n      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n    }\n  }\n}\n";
  // Flushes the configuration to disk before nginx reads it.
  config.close();
  const std::string configFile = (folder_ / "nginx.conf").string();
  // -p sets the prefix to the folder, and "daemon off;" keeps the master in the foreground, so
  // pid_ is the process to wait for and to signal.
  std::vector<std::string> arguments = {nginxProgram, "-p", folder, "-c", configFile, "-g", "daemon off;"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, nginxProgram, nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("nginx ne démarre pas");
  }
  // Up to 100 tries 50 ms apart, about 5 s in all.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (accepts(port_)) return;
    int status = 0;
    // WNOHANG reaps nginx if it has already exited, and the exception then carries error.log so
    // the configuration error is visible.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(folder_ / "error.log");
      throw std::runtime_error("nginx s’est arrêté : " + std::string(std::istreambuf_iterator<char>(log), {}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  throw std::runtime_error("nginx n’écoute pas");
}

NginxFront::~NginxFront() {
  // Nothing to stop when spawning failed or the constructor already cleaned up.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);  // nginx's fast shutdown; its workers end with it
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace oravel::testing
