#pragma once
// Debian's nginx in front of service processes for one test: its own configuration in a
// temporary folder, listening on a free loopback port, running in the foreground as a child of
// the test, stopped at the end. Requests go round the services in turn, each carrying the
// client's address in X-Forwarded-For, as a studio's front would.
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace oravel::testing {

class NginxFront {
 public:
  // `upstreams` are "http://127.0.0.1:PORT" origins; throws std::runtime_error when nginx does
  // not start.
  explicit NginxFront(const std::vector<std::string>& upstreams);
  ~NginxFront();
  NginxFront(const NginxFront&) = delete;
  NginxFront& operator=(const NginxFront&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempFolder folder_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace oravel::testing
