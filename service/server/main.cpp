// quarrion_service: the studio's reference update and telemetry service.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "service/server/service.h"
#include "service/server/service_options.h"

int main(int argc, char** argv) {
  using namespace oravel::service;
  std::optional<ServiceOptions> options;
  try {
    options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc)).options;
  } catch (const std::exception& error) {
    std::cerr << "quarrion_service : " << error.what() << "\n\n" << usage();
    return 1;
  }
  if (!options) {
    std::cout << usage();
    return 0;
  }

  // SIGTERM and SIGINT are taken by one thread with sigwait, which stops the server cleanly;
  // every other thread (the server's workers included) inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-answer must not end the service.
  signal(SIGPIPE, SIG_IGN);

  try {
    Service service(*options);
    const std::string origin = service.bind();
    std::atomic<bool> finished = false;
    std::thread stopper([&] {
      int received = 0;
      sigwait(&stopSignals, &received);
      service.stop();
      (void)finished;
    });
    std::cout << origin << std::endl;
    const bool served = service.run();
    finished = true;
    // Wake the stopper when serving ended for another reason than a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    if (!served) {
      std::cerr << "quarrion_service : le service s’est arrêté sur une erreur\n";
      return 1;
    }
  } catch (const StartError& error) {
    std::cerr << "quarrion_service : " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "quarrion_service : erreur inattendue : " << error.what() << "\n";
    return 1;
  }
  return 0;
}
