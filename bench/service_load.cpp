// service_load: starts the reference service on loopback and plays N launchers against its
// account and social side for a set time, each from its own client address, with a device of its
// own signed in through the device flow and a fresh device proof on every request, as the
// launcher sends them: presence every 15 s, "/social" every 5 s, a chat message to its friend
// every 30 s (0.3 requests/s per launcher), and with --me the panel's "/me" poll every 5 s (0.5).
// Every step it prints the requests answered per second, the 50th and 99th percentiles of the
// time from when a request was due to its answer, and the errors (no answer, or a status other
// than 200; 503 counted apart).
//
// With --postgres-front it starts a throw-away PostgreSQL cluster, two service processes on it
// (plain http, trusting the front's forwarded address) and nginx in front of them, and plays the
// launchers through nginx.
//
//   service_load --launchers 250 --seconds 180 [--step 30] [--me] [--tls] [--workers 64]
//                [--postgres-front]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/nginx_front.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/signed_in_device.h"
#include "tests/support/test_service.h"

namespace {

using oravel::testing::SignedInDevice;
using oravel::testing::TestService;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int launchers = 100;
  int seconds = 60;
  int step = 30;
  int workers = 64;
  bool me = false;
  bool tls = false;
  bool postgresFront = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto number = [&](int low, int high) {
      if (i + 1 >= argc) throw std::invalid_argument("valeur manquante après " + argument);
      const int value = std::stoi(argv[++i]);
      if (value < low || value > high) throw std::invalid_argument(argument + " hors limites");
      return value;
    };
    if (argument == "--launchers") options.launchers = number(2, 20000);
    else if (argument == "--seconds") options.seconds = number(1, 7200);
    else if (argument == "--step") options.step = number(1, 3600);
    else if (argument == "--workers") options.workers = number(1, 1024);
    else if (argument == "--me") options.me = true;
    else if (argument == "--tls") options.tls = true;
    else if (argument == "--postgres-front") options.postgresFront = true;
    else throw std::invalid_argument("option inconnue : " + argument);
  }
  options.launchers -= options.launchers % 2;  // launchers go in pairs of friends
  return options;
}

// Launcher i's own loopback address: 127.1.0.1, 127.1.0.2, …
std::string addressOf(int i) {
  return "127." + std::to_string(1 + i / 62500) + "." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
}

enum class Kind { presence, social, chat, me };

struct Launcher {
  std::unique_ptr<SignedInDevice> device;
  std::unique_ptr<httplib::Client> client;  // kept alive between requests, one request at a time
  std::string friendId;
  int sent = 0;
};

struct Due {
  Clock::time_point at;
  int launcher;
  Kind kind;
  bool operator>(const Due& other) const { return at > other.at; }
};

struct Step {
  std::vector<double> latencies;  // milliseconds
  int errors = 0;
  int overloaded = 0;
};

std::chrono::milliseconds period(Kind kind) {
  switch (kind) {
    case Kind::presence: return 15s;
    case Kind::social: return 5s;
    case Kind::chat: return 30s;
    case Kind::me: return 5s;
  }
  return 5s;
}

int send(Launcher& launcher, Kind kind, const std::string& clientId) {
  std::string method = "GET";
  std::string path;
  std::string body;
  switch (kind) {
    case Kind::presence:
      method = "POST";
      path = "/social/presence";
      body = nlohmann::json{{"clientId", clientId}, {"status", "online"}, {"inGame", false}, {"setStatus", false}}.dump();
      break;
    case Kind::social:
      path = "/social";
      break;
    case Kind::chat:
      method = "POST";
      path = "/social/conversations/" + launcher.friendId;
      body = nlohmann::json{{"clientId", clientId + "-" + std::to_string(launcher.sent)}, {"text", "Salut !"}}.dump();
      break;
    case Kind::me:
      path = "/me";
      break;
  }
  const auto signedHeaders = launcher.device->headers(method, path, body);
  httplib::Headers headers(signedHeaders.begin(), signedHeaders.end());
  const std::string target = std::string(oravel::testing::accountServiceBase) + path;
  ++launcher.sent;
  const auto result = method == "GET" ? launcher.client->Get(target, headers)
                                      : launcher.client->Post(target, headers, body, "application/json");
  return result ? result->status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A connection the service closed (an idle kept-alive one) must not end the run when written to.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "service_load : " << error.what() << "\n";
    return 1;
  }
  if (options.postgresFront && options.tls) {
    std::cerr << "service_load : --postgres-front sert en http simple derrière nginx (sans --tls)\n";
    return 1;
  }
  std::vector<std::string> extra;
  if (options.postgresFront) {
    extra = {"--database", oravel::testing::PostgresCluster::shared().freshDatabase(), "--trusted-proxy", "127.0.0.1"};
  }
  const auto transport = options.tls ? TestService::Transport::tls : TestService::Transport::plainHttp;
  TestService service(transport, true, extra);
  std::unique_ptr<TestService> second;
  std::unique_ptr<oravel::testing::NginxFront> front;
  if (options.postgresFront) {
    second = std::make_unique<TestService>(transport, true, extra);
    front = std::make_unique<oravel::testing::NginxFront>(std::vector<std::string>{service.origin(), second->origin()});
  }
  if (options.tls) service.trustInThisProcess();
  const std::string origin = front ? front->origin() : service.origin();
  std::cerr << "service_load : " << options.launchers << " lanceurs, service " << origin << "\n";

  // Accounts in pairs of friends, each launcher signed in from its own address.
  std::vector<Launcher> launchers(static_cast<std::size_t>(options.launchers));
  std::vector<std::string> ids(launchers.size());
  const std::string password = "mot de passe de charge";
  const auto setupStart = Clock::now();
  for (std::size_t i = 0; i < launchers.size(); ++i) {
    const std::string name = "charge" + std::to_string(i);
    ids[i] = service.controlPost("/_test/accounts", {{"username", name}, {"password", password}, {"emailVerified", true}})
                 .at("id");
    launchers[i].device =
        front ? std::make_unique<SignedInDevice>(service, SignedInDevice::Front{origin, addressOf(static_cast<int>(i))},
                                                 name, password)
              : std::make_unique<SignedInDevice>(service, name, password, addressOf(static_cast<int>(i)));
    launchers[i].client = std::make_unique<httplib::Client>(origin);
    launchers[i].client->set_interface(addressOf(static_cast<int>(i)));
    launchers[i].client->set_keep_alive(true);
    launchers[i].client->set_connection_timeout(10);
    launchers[i].client->set_read_timeout(30);
    if (i % 2 == 1) {
      service.controlPost("/_test/social/act", {{"as", "charge" + std::to_string(i - 1)}, {"action", "befriend"}, {"username", name}});
      launchers[i].friendId = ids[i - 1];
      launchers[i - 1].friendId = ids[i];
    }
  }
  std::cerr << "service_load : comptes prêts en "
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - setupStart).count() << " s\n";

  // Every launcher's requests, spread over their periods so that they do not all come at once.
  std::priority_queue<Due, std::vector<Due>, std::greater<>> schedule;
  std::mt19937 random(42);
  const auto start = Clock::now() + 1s;
  std::vector<Kind> kinds = {Kind::presence, Kind::social, Kind::chat};
  if (options.me) kinds.push_back(Kind::me);
  for (int i = 0; i < options.launchers; ++i) {
    for (const Kind kind : kinds) {
      std::uniform_int_distribution<long> offset(0, period(kind).count() - 1);
      schedule.push({start + std::chrono::milliseconds(offset(random)), i, kind});
    }
  }
  const auto end = start + std::chrono::seconds(options.seconds);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> busy(launchers.size(), false);
  std::vector<std::vector<Due>> held(launchers.size());  // due while the launcher's last request runs
  std::vector<Step> steps(static_cast<std::size_t>((options.seconds + options.step - 1) / options.step));
  bool finished = false;

  const auto work = [&] {
    std::unique_lock lock(mutex);
    while (!finished) {
      if (schedule.empty()) {
        changed.wait(lock);
        continue;
      }
      const Due due = schedule.top();
      if (due.at >= end) break;
      if (due.at > Clock::now()) {
        changed.wait_until(lock, due.at);
        continue;
      }
      schedule.pop();
      if (busy[static_cast<std::size_t>(due.launcher)]) {
        held[static_cast<std::size_t>(due.launcher)].push_back(due);
        continue;
      }
      busy[static_cast<std::size_t>(due.launcher)] = true;
      schedule.push({due.at + period(due.kind), due.launcher, due.kind});
      lock.unlock();
      const int status = send(launchers[static_cast<std::size_t>(due.launcher)], due.kind, "lanceur-" + std::to_string(due.launcher));
      const auto answered = Clock::now();
      lock.lock();
      busy[static_cast<std::size_t>(due.launcher)] = false;
      for (const Due& waiting : held[static_cast<std::size_t>(due.launcher)]) schedule.push(waiting);
      held[static_cast<std::size_t>(due.launcher)].clear();
      const auto index = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(due.at - start).count() / options.step);
      Step& step = steps[std::min(index, steps.size() - 1)];
      step.latencies.push_back(std::chrono::duration<double, std::milli>(answered - due.at).count());
      if (status == 503) ++step.overloaded;
      if (status != 200) ++step.errors;
      changed.notify_all();
    }
    finished = true;
    changed.notify_all();
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < options.workers; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();

  std::printf("| launchers | step (s) | requests/s | p50 (ms) | p99 (ms) | errors | of which 503 |\n");
  std::printf("|---:|---|---:|---:|---:|---:|---:|\n");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto& latencies = steps[i].latencies;
    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
      return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    const int from = static_cast<int>(i) * options.step;
    const int to = std::min(options.seconds, from + options.step);
    std::printf("| %d | %d–%d | %.1f | %.1f | %.1f | %d (%.2f %%) | %d |\n", options.launchers, from, to,
                static_cast<double>(latencies.size()) / (to - from), percentile(0.5), percentile(0.99), steps[i].errors,
                latencies.empty() ? 0.0 : 100.0 * steps[i].errors / static_cast<double>(latencies.size()), steps[i].overloaded);
  }
  return 0;
}
