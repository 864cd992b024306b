// Entry of quarrion_launcher: a UTF-8 argument vector, one run, its message on failure.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/updates/player_message.h"
#include "launcher/app/run.h"
#include "platform/message_box.h"
#include "platform/utf8_path.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  try {
    for (int i = 0; i < argc; ++i) arguments.push_back(oravel::utf8(std::filesystem::path(argv[i])));
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  try {
    return oravel::run(arguments);
  } catch (const std::exception& error) {
    const std::string message = qrn::updates::playerMessage(error);
    std::cerr << message << '\n' << std::flush;
    // Started without arguments, as from a shortcut: nobody reads standard error.
    if (arguments.size() <= 1) oravel::platform::showErrorBox("Oravel Games", message);
    return 1;
  }
}
