/*
 * Tests for parseCommandLine's defaults, for values that replace those defaults, for the format
 * checks on each option and for the refusal of wrong combinations. Every refused case must throw
 * std::invalid_argument.
 */
#include "service/server/service_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace oravel::service {
namespace {

TEST(ServiceCommandLine, HasLoopbackDefaultsAndTheThreeBases) {
  const auto options = parseCommandLine({"--data", "/srv/data", "--plain-http"}).options.value();
  EXPECT_EQ(options.dataFolder, "/srv/data");
  EXPECT_EQ(options.address, "127.0.0.1");
  EXPECT_EQ(options.port, 0);
  // The expected value is the build's platform name, so this assertion holds only on a build where
  // that name is "linux-x64".
  EXPECT_EQ(options.platform, "linux-x64");
  EXPECT_EQ(options.bases, (std::vector<std::string>{"/quarrion-desktop", "/veyport-desktop", "/launcher"}));
  EXPECT_FALSE(options.enableFaults);
  // The test fixes defaultScryptCost at 16384.
  EXPECT_EQ(options.scryptCost, 16384u);
  EXPECT_EQ(options.publicOrigin, "");  // links then use the listening address
}

TEST(ServiceCommandLine, ThePublicOriginIsASchemeAndAHostOnly) {
  for (const char* origin : {"https://comptes.example.com", "https://comptes.example.com:8443", "http://127.0.0.1:9000",
                             "https://[::1]:443"}) {
    EXPECT_EQ(parseCommandLine({"--data", "d", "--plain-http", "--public-origin", origin}).options->publicOrigin, origin);
  }
  // These are refused in turn for a missing scheme, a trailing slash, a path, a scheme other than
  // http(s), a query, a user part and emptiness.
  for (const char* origin : {"comptes.example.com", "https://comptes.example.com/", "https://x.example/path",
                             "ftp://x.example", "https://x.example?a=b", "https://user@x.example", ""}) {
    EXPECT_THROW(parseCommandLine({"--data", "d", "--plain-http", "--public-origin", origin}), std::invalid_argument)
        << origin;
  }
}

TEST(ServiceCommandLine, GivenBasesReplaceTheDefaultsInOrder) {
  // Here both --cert and --key are given, so the HTTPS requirement is met without --plain-http.
  // The two --base values replace all three defaults.
  const auto options = parseCommandLine({"--data", "d", "--cert", "c", "--key", "k", "--base", "/studio/games",
                                         "--base", "/launcher-v2", "--platform", "windows-x64", "--port", "8443",
                                         "--address", "0.0.0.0", "--enable-faults", "--scrypt-cost", "1024"})
                           .options.value();
  EXPECT_EQ(options.bases, (std::vector<std::string>{"/studio/games", "/launcher-v2"}));
  EXPECT_EQ(options.platform, "windows-x64");
  EXPECT_EQ(options.port, 8443);
  EXPECT_EQ(options.address, "0.0.0.0");
  EXPECT_TRUE(options.enableFaults);
  EXPECT_EQ(options.scryptCost, 1024u);
  EXPECT_EQ(options.certificate, "c");
}

TEST(ServiceCommandLine, TheDatabaseIsAConnectionStringAndTheFrontAnAddress) {
  // The key=value form passes because it contains '=', and "::1" is accepted as an IPv6 front.
  const auto options = parseCommandLine({"--data", "d", "--plain-http", "--database", "host=/run/postgresql dbname=q",
                                         "--trusted-proxy", "::1"})
                           .options.value();
  EXPECT_EQ(options.database, "host=/run/postgresql dbname=q");
  EXPECT_EQ(options.trustedProxy, "::1");
  EXPECT_TRUE(parseCommandLine({"--data", "d", "--plain-http"}).options->database.empty());  // SQLite
  EXPECT_EQ(parseCommandLine({"--data", "d", "--plain-http", "--database", "postgresql://q@db/quarrion"}).options->database,
            "postgresql://q@db/quarrion");
  // These are refused as a hostname, an address with a port, dots only, an octet above 255 and
  // empty text.
  for (const char* proxy : {"nginx", "127.0.0.1:80", "....", "127.0.0.256", ""}) {
    EXPECT_THROW(parseCommandLine({"--data", "d", "--plain-http", "--trusted-proxy", proxy}), std::invalid_argument)
        << proxy;
  }
  // A malformed connection string is refused without being repeated: it may hold a password.
  try {
    // The value has neither a postgres URL prefix nor '='. The message must not contain it.
    parseCommandLine({"--data", "d", "--plain-http", "--database", "secret-password"});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()).find("secret-password"), std::string::npos) << error.what();
  }
}

TEST(ServiceCommandLine, RefusesWhatWouldServeWrongOrUnsafely) {
  // These cases cover a missing --data, HTTPS without both files and plain HTTP with one, then
  // out-of-range, malformed or missing ports. After that come relative, climbing, trailing-slash
  // and duplicate bases, a bad platform, an unknown option, and scrypt costs out of range,
  // malformed, negative or missing.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--plain-http"},
      {"--data", "d"},
      {"--data", "d", "--cert", "c"},
      {"--data", "d", "--plain-http", "--cert", "c", "--key", "k"},
      {"--data", "d", "--plain-http", "--port", "65536"},
      {"--data", "d", "--plain-http", "--port", "12ab"},
      {"--data", "d", "--plain-http", "--port"},
      {"--data", "d", "--plain-http", "--base", "relative"},
      {"--data", "d", "--plain-http", "--base", "/../up"},
      {"--data", "d", "--plain-http", "--base", "/a/.."},
      {"--data", "d", "--plain-http", "--base", "/a/"},
      {"--data", "d", "--plain-http", "--base", "/a", "--base", "/a"},
      {"--data", "d", "--plain-http", "--platform", "../x"},
      {"--data", "d", "--plain-http", "--bogus"},
      {"--data", "d", "--plain-http", "--scrypt-cost", "1000"},
      {"--data", "d", "--plain-http", "--scrypt-cost", "65536"},
      {"--data", "d", "--plain-http", "--scrypt-cost", "1024k"},
      {"--data", "d", "--plain-http", "--scrypt-cost", "-1024"},
      {"--data", "d", "--plain-http", "--scrypt-cost"},
  };
  for (const auto& arguments : wrong) {
    std::string line;
    for (const auto& argument : arguments) line += argument + " ";
    EXPECT_THROW(parseCommandLine(arguments), std::invalid_argument) << line;
  }
  // --help alone yields no options, which main treats as a request to print the usage.
  EXPECT_FALSE(parseCommandLine({"--help"}).options.has_value());
}

}  // namespace
}  // namespace oravel::service
