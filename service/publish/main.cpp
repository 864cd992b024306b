// quarrion_publish: makes a folder the current release of a game or of the launcher in the
// reference service's data folder, and prints its manifest.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "service/publish/publish.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << oravel::publish::usage;
    return 0;
  }
  oravel::publish::PublishRequest request;
  try {
    request = oravel::publish::parseArguments(arguments);
    request.progress = [](const std::string& line) { std::cerr << line << '\n'; };
  } catch (const std::exception& error) {
    std::cerr << "quarrion_publish : " << error.what() << '\n' << oravel::publish::usage;
    return 1;
  }
  try {
    std::cout << oravel::publish::publishRelease(request).dump(2) << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "quarrion_publish : " << error.what() << '\n';
    return 1;
  }
}
