#include "launcher/app/progress_line.h"

#include <sstream>

#include <gtest/gtest.h>

namespace oravel {
namespace {

TEST(ProgressLine, RewritesOneLineAndEndsIt) {
  std::ostringstream stream;
  {
    ProgressLine line(stream);
    line.show({"Téléchargement", 42, 100});
    line.show({"Téléchargement", 42, 100});
    line.show({"Téléchargement", 425, 1000});   // same line: not drawn again
    line.show({"Vérification", 5, 0});          // no total: no percentage
    line.show({"Installation", 300, 200});      // more done than the total reads as complete
  }
  const std::string first = "Téléchargement … 42 %";
  const std::string second = "Vérification";
  // Blanks cover the rest of the longer line before.
  EXPECT_EQ(stream.str(), "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') +
                              "\rInstallation … 100 %\n");

  std::ostringstream silent;
  { ProgressLine line(silent); }
  EXPECT_EQ(silent.str(), "") << "nothing shown, no line to end";
}

}  // namespace
}  // namespace oravel
