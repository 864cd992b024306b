// quarrion_publish: makes a folder the current release of a game or of the launcher in the
// reference service's data folder, and prints its manifest.
#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <iostream>
#include <string>
#include <vector>

#include "service/publish/publish.h"
#include "service/publish/release_signing.h"
#include "service/publish/release_store.h"

namespace {

// --data, --base, --key and --key-list: publishes the signed key list of a base.
int publishKeyList(const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    if (option != "--data" && option != "--base" && option != "--key" && option != "--key-list") {
      throw std::runtime_error("Option inconnue : " + option);
    }
    if (i + 1 >= arguments.size()) throw std::runtime_error("Valeur manquante : " + option);
    values[option] = arguments[i + 1];
  }
  for (const char* option : {"--data", "--base", "--key"}) {
    if (values.count(option) == 0) throw std::runtime_error(std::string("Option manquante : ") + option);
  }
  const std::string key = oravel::publish::readSigningKey(values["--key"]);
  std::ifstream in(values["--key-list"], std::ios::binary);
  const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
  if (!in.is_open() || list.is_discarded()) throw std::runtime_error("Liste de clés illisible : " + values["--key-list"]);
  const auto base = oravel::publish::baseFolder(values["--data"], values["--base"]);
  std::cout << oravel::publish::publishKeyList(base, list, key).dump(2) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << oravel::publish::usage;
    return 0;
  }
  try {
    // A new signing key: the file is the secret; only its public side is printed.
    if (arguments.size() == 2 && arguments[0] == "--new-key") {
      std::cout << oravel::publish::createSigningKey(arguments[1]).dump(2) << '\n';
      return 0;
    }
    const auto keyList = std::find(arguments.begin(), arguments.end(), "--key-list");
    if (keyList != arguments.end()) return publishKeyList(arguments);
  } catch (const std::exception& error) {
    std::cerr << "quarrion_publish : " << error.what() << '\n';
    return 1;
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
