/*
 * Runs download, postTelemetry and the Client's posts against an httplib server on a loopback port
 * inside the test. Each test installs an answerer that turns a request into an Answer. The server
 * records every request as a Seen entry under the same lock, so tests can count requests and read
 * the headers sent. serveObject answers Range requests from a fixed body, and cutAfter drops a
 * connection part-way to imitate an interrupted transfer.
 */
#include "engine/updates/transfer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {

namespace fs = std::filesystem;
using oravel::testing::readFile;
using oravel::testing::writeFile;

// What the in-test server answers to one request.
struct Answer {
  // The defaults let a case be written as {status, body} or {status, body, contentRange}; npos for
  // cutAfter sends the body whole.
  Answer(int status = 200, std::string body = {}, std::string contentRange = {}, std::string location = {},
         std::size_t cutAfter = std::string::npos)
      : status(status), body(std::move(body)), contentRange(std::move(contentRange)), location(std::move(location)),
        cutAfter(cutAfter) {}
  int status;
  std::string body;
  std::string contentRange;
  std::string location;
  std::size_t cutAfter;  // close the connection after this many body bytes
};

// One entry per request received; crash holds the X-Quarrion-Crash header, which carries crash
// metadata.
struct Seen {
  std::string path;
  std::string range;
  std::string userAgent;
  std::string cacheControl;
  std::string contentType;
  std::string crash;
  std::string body;
};

// A plain-http server on a free loopback port; each test says how it answers.
class Server {
 public:
  Server() {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      // Each test answers ranges itself; httplib would otherwise cut the body a second time.
      const_cast<httplib::Request&>(request).ranges.clear();
      Answer answer;
      {
        // Recording and calling the answerer share one lock, so answer() never swaps the answerer
        // under a request in flight and seen() returns a consistent copy.
        std::lock_guard lock(mutex_);
        seen_.push_back({request.path, request.get_header_value("Range"), request.get_header_value("User-Agent"),
                         request.get_header_value("Cache-Control"), request.get_header_value("Content-Type"),
                         request.get_header_value("X-Quarrion-Crash"), request.body});
        answer = answerer_(request);
      }
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      if (!answer.contentRange.empty()) response.set_header("Content-Range", answer.contentRange);
      if (answer.cutAfter == std::string::npos) {
        response.set_content(answer.body, "application/octet-stream");
        return;
      }
      const std::string body = answer.body;
      const std::size_t cut = answer.cutAfter;
      // The declared length is the full body, but the provider writes only the first cut bytes; on
      // its next call offset equals cut, it returns false and the connection is dropped, so the
      // client gets fewer bytes than announced. A 1000-byte body with cutAfter 10 sends 10 bytes.
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset >= cut) return false;  // drops the connection
                                      sink.write(body.data() + offset, cut - offset);
                                      return true;
                                    });
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening runs on its own thread; the loop below waits for it so a test's first request
    // finds the server up.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() ends listen_after_bind so the join returns; a Server declared inside a loop is torn
  // down at the end of each case.
  ~Server() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void answer(std::function<Answer(const httplib::Request&)> answerer) {
    std::lock_guard lock(mutex_);
    answerer_ = std::move(answerer);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  // Until a test installs its own answerer, every request gets 200 with an empty body.
  std::function<Answer(const httplib::Request&)> answerer_ = [](const httplib::Request&) { return Answer{}; };
};

std::string content(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// An object server that honours "Range: bytes=N-" the way the studio service does.
Answer serveObject(const std::string& object, const httplib::Request& request) {
  const std::string range = request.get_header_value("Range");
  if (range.empty()) return {200, object};
  // substr(6) skips "bytes=" and stoull stops at the '-': "bytes=40-" on a 100-byte object gives
  // 206, object.substr(40) and "bytes 40-99/100".
  const std::size_t from = std::stoull(range.substr(6));
  return {206, object.substr(from),
          "bytes " + std::to_string(from) + "-" + std::to_string(object.size() - 1) + "/" + std::to_string(object.size())};
}

// Each test gets a fresh server, temporary folder and cancel flag; destination does not exist
// until a test writes it.
class TransferTest : public ::testing::Test {
 protected:
  Server server;
  oravel::testing::TempFolder folder{"oravel-transfer"};
  const fs::path destination = folder / "object.part";
  std::atomic<bool> cancel{false};
};

TEST(ContentRange, AcceptsOnlyTheExactContinuation) {
  struct Case {
    const char* value;
    std::uint64_t offset;
    std::uint64_t limit;
    bool accepted;
  };
  // Only a value that starts at the offset, ends at or before limit - 1 and names exactly limit as
  // its total passes; a stray space, sign, case change or missing part fails the parse.
  const Case cases[] = {
      {"bytes 40-99/100", 40, 100, true},
      {"bytes 40-40/100", 40, 100, true},           // a last byte short of the end is still a continuation
      {"bytes 41-99/100", 40, 100, false},          // first byte is not the offset
      {"bytes 40-99/101", 40, 100, false},          // total is not the object's size
      {"bytes 40-100/100", 40, 100, false},         // last byte past the end
      {"bytes 40-39/100", 40, 100, false},          // last byte before the offset
      {"bytes 40-99/*", 40, 100, false},            // unknown total
      {"bytes */100", 40, 100, false},
      {"Bytes 40-99/100", 40, 100, false},
      {"bytes  40-99/100", 40, 100, false},
      {"bytes 40-99/100 ", 40, 100, false},
      {"", 40, 100, false},
      {"bytes 18446744073709551616-99/100", 40, 100, false},  // does not fit in 64 bits
      {"bytes +40-99/100", 40, 100, false},
      {"bytes 40-99/100/100", 40, 100, false},
      {"bytes 40-99", 40, 100, false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(acceptedContentRange(item.value, item.offset, item.limit), item.accepted) << item.value;
  }
  // A header line as long as the transport lets through ends the check, not the program.
  const std::string longest = "bytes " + std::string(100 * 1024, '1') + "-99/100";
  // 100 KiB of digits overflows 64 bits, so from_chars reports out of range and the check returns
  // false.
  EXPECT_FALSE(acceptedContentRange(longest, 40, 100));
}

// resume is true but no file exists, so the offset stays 0 and no Range header is sent; the 1 MiB
// body reaches the progress callback once per written block.
TEST_F(TransferTest, FreshDownloadSendsTheHeadersAndReportsEveryBlock) {
  const std::string object = content(1 << 20);
  server.answer([&](const httplib::Request& request) { return serveObject(object, request); });
  std::vector<Progress> steps;
  std::unique_ptr<TrailingFileHash> hash;
  download(server.url("/objects/a"), destination, object.size(), [&](const Progress p) { steps.push_back(p); },
           &cancel, true, &hash);

  EXPECT_EQ(readFile(destination), object);
  // hex() waits for the hashing thread, which may still be reading when download returns.
  EXPECT_EQ(hash->hex(), sha256Text(object)) << "hashed while written";
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].userAgent, "QuarrionLauncher/1");
  EXPECT_EQ(seen[0].cacheControl, "no-cache");
  EXPECT_EQ(seen[0].range, "");
  // With blocks of at most 64 KiB, 1 MiB gives at least 16 steps, each strictly above the last and
  // ending exactly at the object's size.
  ASSERT_FALSE(steps.empty());
  std::uint64_t previous = 0;
  for (const Progress& step : steps) {
    EXPECT_EQ(step.text, "Téléchargement");
    EXPECT_EQ(step.total, object.size());
    EXPECT_GT(step.done, previous);
    EXPECT_LE(step.done - previous, 65536u) << "a block is at most 64 KiB";
    previous = step.done;
  }
  EXPECT_EQ(previous, object.size());
}

// 40 of 100 bytes present: the request asks for bytes=40-, the 206 reply with "bytes 40-99/100" is
// accepted, and the file is opened for appending with written starting at 40.
TEST_F(TransferTest, ResumeAsksForTheRestAndAppends) {
  const std::string object = content(100);
  server.answer([&](const httplib::Request& request) { return serveObject(object, request); });
  writeFile(destination, object.substr(0, 40));
  std::unique_ptr<TrailingFileHash> hash;
  download(server.url("/objects/a"), destination, 100, {}, &cancel, true, &hash);
  EXPECT_EQ(readFile(destination), object);
  EXPECT_EQ(hash->hex(), sha256Text(object)) << "the bytes already there count in the hash";
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].range, "bytes=40-");
}

// offset equals limit for a regular file, so download returns before any request and builds the
// hash from the file as it is.
TEST_F(TransferTest, CompleteDestinationMakesNoRequest) {
  writeFile(destination, content(100));
  std::unique_ptr<TrailingFileHash> hash;
  download(server.url("/objects/a"), destination, 100, {}, &cancel, true, &hash);
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(readFile(destination), content(100));
  EXPECT_EQ(hash->hex(), sha256Text(content(100)));
}

TEST_F(TransferTest, WholeBodyRestartsTheFile) {
  // Too large a destination is not resumed, and a server that ignores the range restarts it.
  struct Case {
    std::size_t present;
    bool serverHonoursRange;
    const char* range;
  };
  // 150 bytes exceed the limit of 100, so the offset stays 0 and no Range is sent; with 40 bytes a
  // Range is sent but the server answers 200 with the whole body and begin() truncates the file.
  // Either way the hash is created after truncation, from written = 0.
  const Case cases[] = {{150, true, ""}, {40, false, "bytes=40-"}};
  const std::string object = content(100);
  for (const Case& item : cases) {
    // A server per case, so seen() counts only this case's request.
    Server local;
    local.answer([&](const httplib::Request& request) {
      return item.serverHonoursRange ? serveObject(object, request) : Answer{200, object};
    });
    writeFile(destination, std::string(item.present, 'x'));
    std::unique_ptr<TrailingFileHash> hash;
    download(local.url("/objects/a"), destination, 100, {}, &cancel, true, &hash);
    EXPECT_EQ(readFile(destination), object) << item.present;
    EXPECT_EQ(hash->hex(), sha256Text(object)) << "the discarded bytes do not count";
    ASSERT_EQ(local.seen().size(), 1u);
    EXPECT_EQ(local.seen()[0].range, item.range);
  }
}

TEST_F(TransferTest, RefusedRepliesCarryTheirStatus) {
  const std::string object = content(100);
  struct Case {
    const char* name;
    std::size_t present;
    Answer answer;
    int status;
    std::string message;
  };
  // The first four fail in begin(): the offset is 0, the total is 200 not 100, the first byte is
  // 41 not 40, or there is no Content-Range. The last three are neither 200 nor 206. Each is
  // raised as an HttpError carrying the reply's status.
  const std::vector<Case> cases = {
      {"partial reply to a plain request", 0, {206, object, "bytes 0-99/100"}, 206, "Réponse de reprise invalide."},
      {"partial reply with another total", 40, {206, object.substr(40), "bytes 40-99/200"}, 206,
       "Réponse de reprise invalide."},
      {"partial reply from another byte", 40, {206, object.substr(41), "bytes 41-99/100"}, 206,
       "Réponse de reprise invalide."},
      {"partial reply without a range", 40, {206, object.substr(40)}, 206, "Réponse de reprise invalide."},
      {"missing object", 0, {404, "{}"}, 404, "Téléchargement refusé (HTTP 404)."},
      {"redirect", 0, {302, "", "", "/objects/elsewhere"}, 302, "Téléchargement refusé (HTTP 302)."},
      {"server error", 40, {500, ""}, 500, "Téléchargement refusé (HTTP 500)."},
  };
  for (const Case& item : cases) {
    Server local;
    local.answer([&](const httplib::Request&) { return item.answer; });
    writeFile(destination, object.substr(0, item.present));
    try {
      download(local.url("/objects/a"), destination, 100, {}, &cancel, true);
      ADD_FAILURE() << item.name << ": no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status, item.status) << item.name;
      EXPECT_EQ(std::string(error.what()), item.message) << item.name;
    }
    EXPECT_EQ(local.seen().size(), 1u) << item.name << ": a redirect is never followed";
    // Refusal happens in begin() before the file is opened, so the bytes written by writeFile stay
    // untouched.
    EXPECT_EQ(readFile(destination), object.substr(0, item.present)) << item.name << ": the file is kept as it was";
  }
}

TEST_F(TransferTest, UnwritableDestinationIsAnHttpErrorWithTheReplyStatus) {
  server.answer([](const httplib::Request&) { return Answer{200, "abc"}; });
  // The parent folder does not exist, so opening the destination fails after the 200 is accepted,
  // and refuse() records that 200 as the error's status.
  const fs::path unwritable = folder / "missing" / "object.part";
  try {
    download(server.url("/objects/a"), unwritable, 100, {}, &cancel, true);
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status, 200);
    EXPECT_EQ(std::string(error.what()), "Écriture impossible : " + unwritable.string());
  }
}

TEST_F(TransferTest, BodyOverTheLimitStopsAndKeepsWhatWasWritten) {
  const std::string object = content(300000);
  server.answer([&](const httplib::Request&) { return Answer{200, object}; });
  EXPECT_THROW(
      {
        try {
          // The limit is 200000 but the body 300000: the block that would pass the limit is
          // refused and nothing after it is written.
          download(server.url("/objects/a"), destination, 200000, {}, &cancel, true);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Téléchargement annulé ou taille incorrecte.");
          throw;
        }
      },
      std::runtime_error);
  // Stopped before its first block, a download leaves no file at all: nothing kept is fine too.
  const std::string kept = fs::exists(destination) ? readFile(destination) : std::string();
  EXPECT_LE(kept.size(), 200000u);
  EXPECT_EQ(kept, object.substr(0, kept.size()));
}

TEST_F(TransferTest, CutBodyIsAnInterruptionAndResumesLater) {
  const std::string object = content(200000);
  server.answer([&](const httplib::Request& request) {
    Answer answer = serveObject(object, request);
    // Only the plain request is cut, after 70000 bytes; the resumed one, which carries a Range, is
    // served whole.
    if (request.get_header_value("Range").empty()) answer.cutAfter = 70000;
    return answer;
  });
  try {
    download(server.url("/objects/a"), destination, object.size(), {}, &cancel, true);
    FAIL() << "no error";
  } catch (const HttpError&) {
    // The cut comes after blocks were received, so download reports an interruption through fail()
    // rather than an HttpError.
    FAIL() << "an interruption is not an HTTP error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Téléchargement interrompu.");
  }
  // The kept size becomes the next offset: the second call asks for bytes=kept- and appends the
  // rest.
  const std::size_t kept = fs::file_size(destination);
  EXPECT_GT(kept, 0u);
  download(server.url("/objects/a"), destination, object.size(), {}, &cancel, true);
  EXPECT_EQ(readFile(destination), object);
  EXPECT_EQ(server.seen().back().range, "bytes=" + std::to_string(kept) + "-");
}

TEST_F(TransferTest, CancellationStopsBetweenBlocksOrAtTheEnd) {
  struct Case {
    std::size_t size;
    std::string message;
  };
  // A large body is refused at the next block; a body of one block ends, then reports the cancel.
  const Case cases[] = {{1 << 20, "Téléchargement annulé ou taille incorrecte."}, {100, "Téléchargement annulé."}};
  for (const Case& item : cases) {
    const std::string object = content(item.size);
    server.answer([&](const httplib::Request&) { return Answer{200, object}; });
    // The fixture's flag is shared by both cases, so it is lowered before each.
    cancel = false;
    std::uint64_t reported = 0;
    try {
      download(server.url("/objects/a"), destination, object.size(), [&](const Progress p) {
        reported = p.done;
        cancel = true;
      }, &cancel, false);
      ADD_FAILURE() << item.size << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), item.message) << item.size;
    }
    // Every byte counted by the last progress report was written before the callback raised the
    // flag, so the file size equals it.
    EXPECT_EQ(fs::file_size(destination), reported) << "the bytes received before the cancel are kept";
  }
}

TEST_F(TransferTest, EmptyObjectMakesAnEmptyFile) {
  server.answer([](const httplib::Request&) { return Answer{200, ""}; });
  // A limit of 0 with no file: offset equals limit but the destination is not regular, so the
  // request is made; an empty body calls no block, so begin() runs after the transfer and creates
  // the empty file.
  download(server.url("/objects/e"), destination, 0, {}, &cancel, true);
  EXPECT_TRUE(fs::is_regular_file(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(TransferTest, AddressesThatCannotBeUsed) {
  const std::string closed = "http://127.0.0.1:1/objects/a";  // nothing listens on port 1
  struct Case {
    std::string url;
    std::string message;
  };
  // The first four fail the checks made before any request; the closed port fails before any head
  // arrives, which download reports as an unreachable server.
  const Case cases[] = {
      {"\xff\xfe://host/x", "URL UTF-8 invalide."},
      {"not a url", "URL invalide."},
      {"ftp://127.0.0.1/objects/a", "URL invalide."},
      {"file:///etc/passwd", "URL invalide."},
      {closed, "Serveur injoignable. Vérifiez la connexion Internet."},
  };
  for (const Case& item : cases) {
    try {
      download(item.url, destination, 100, {}, &cancel, false);
      ADD_FAILURE() << item.url << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), item.message) << item.url;
    }
  }
  // Every failure comes before begin(), so the destination is never created.
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(TransferTest, PostSendsTheBodyAndParsesTheReply) {
  server.answer([](const httplib::Request&) { return Answer{200, R"({"accepted":true})"}; });
  const auto reply = postTelemetry(server.url("/telemetry/event"), {"Content-Type: application/json", "X-Extra: 1"},
                                   R"({"a":1})");
  EXPECT_EQ(reply, nlohmann::json({{"accepted", true}}));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].userAgent, "QuarrionLauncher/2");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST_F(TransferTest, PostFailures) {
  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  };
  // A 302 or 500 is refused at its first block or, when no block comes, by the status check after
  // the transfer; both give the same text. The quoted 65536 x's make 65538 bytes, over the
  // 65536-byte cap. The cut reply stops at 10 of 1000 bytes after the body began, so it reads as
  // interrupted.
  const std::vector<Case> cases = {
      {"refused", {500, "{}"}, "Statistiques refusées (HTTP 500)."},
      {"redirect", {302, "", "", "/elsewhere"}, "Statistiques refusées (HTTP 302)."},
      {"reply too large", {200, "\"" + std::string(65536, 'x') + "\""}, "Réponse statistique trop volumineuse."},
      {"reply cut", {200, std::string(1000, ' '), "", "", 10}, "Réponse statistique interrompue."},
  };
  for (const Case& item : cases) {
    server.answer([&](const httplib::Request&) { return item.answer; });
    try {
      postTelemetry(server.url("/telemetry/event"), {"Content-Type: application/json"}, "{}");
      ADD_FAILURE() << item.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), item.message) << item.name;
    }
  }
  server.answer([](const httplib::Request&) { return Answer{200, "not json"}; });
  EXPECT_THROW(postTelemetry(server.url("/telemetry/event"), {}, "{}"), nlohmann::json::parse_error);
  // Four cases plus the non-JSON reply make five requests, so none was repeated or redirected.
  EXPECT_EQ(server.seen().size(), cases.size() + 1) << "a redirect is never followed";

  try {
    // Port 1 refuses before any head arrives, so the failure is reported as temporary
    // unavailability.
    postTelemetry("http://127.0.0.1:1/telemetry/event", {}, "{}");
    ADD_FAILURE() << "no error for a closed port";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Statistiques temporairement indisponibles.");
  }
  // Each is rejected by the UTF-8 or address check before any request.
  for (const char* url : {"nowhere", "ftp://127.0.0.1/telemetry/event", "\xff"}) {
    try {
      postTelemetry(url, {}, "{}");
      ADD_FAILURE() << url << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "URL statistique invalide.") << url;
    }
  }
}

TEST_F(TransferTest, ClientPostChecksRouteAndSizeBeforeSending) {
  server.answer([](const httplib::Request&) { return Answer{200, R"({"accepted":true})"}; });
  const Client client(folder / "state", server.url(""), true, Game::quarrion, server.url("/launcher"));
  struct Case {
    std::string route;
    bool accepted;
  };
  // Only the exact route /telemetry/event reaches the server; a case change, an empty or extra
  // segment, "..", another prefix or a missing leading slash is refused by the client.
  const Case cases[] = {{"/telemetry/event", true}, {"/telemetry/Event", false}, {"/telemetry/", false},
                        {"/telemetry/event/x", false}, {"/telemetry/../admin", false}, {"/other/event", false},
                        {"telemetry/event", false}};
  for (const Case& item : cases) {
    if (item.accepted) {
      EXPECT_EQ(client.post(item.route, {{"name", "é"}}), nlohmann::json({{"accepted", true}}));
      EXPECT_EQ(server.seen().back().body, R"({"name":"\u00e9"})") << "non-ASCII is escaped";
    } else {
      try {
        client.post(item.route, {});
        ADD_FAILURE() << item.route << ": no error";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Route statistique invalide.") << item.route;
      }
    }
  }
  // Refused routes made no request: the one accepted post is the only request seen.
  EXPECT_EQ(server.seen().size(), 1u);

  // The dumped message is over 65536 bytes, so the client refuses it before sending, as the
  // unchanged count below shows.
  const nlohmann::json large = {{"text", std::string(65536, 'x')}};
  try {
    client.post("/telemetry/event", large);
    ADD_FAILURE() << "no error for a large message";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Message statistique trop volumineux.");
  }
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(TransferTest, ClientPostCrashLimits) {
  server.answer([](const httplib::Request&) { return Answer{200, R"({"accepted":true})"}; });
  const Client client(folder / "state", server.url(""), true, Game::quarrion, server.url("/launcher"));
  // {"k":""} is 8 characters, so subtracting 8 makes the dumped metadata exactly the requested
  // size.
  const auto metadata = [](std::size_t bytes) { return nlohmann::json{{"k", std::string(bytes - 8, 'm')}}; };
  ASSERT_EQ(metadata(1024).dump().size(), 1024u);

  // 1024 bytes of metadata and a 2097152-byte payload are accepted; the loop below goes one byte
  // over each.
  EXPECT_EQ(client.postCrash(metadata(1024), std::string(2097152, 'd')), nlohmann::json({{"accepted", true}}));
  const auto sent = server.seen().back();
  EXPECT_EQ(sent.path, "/telemetry/crash");
  EXPECT_EQ(sent.contentType, "application/octet-stream");
  // The metadata arrives as the X-Quarrion-Crash header and the payload as the body.
  EXPECT_EQ(sent.crash, metadata(1024).dump());
  EXPECT_EQ(sent.body.size(), 2097152u);

  for (const auto& [meta, payload] : {std::pair{metadata(1025), std::string(10, 'd')},
                                      std::pair{metadata(100), std::string(2097153, 'd')}}) {
    try {
      client.postCrash(meta, payload);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Rapport de plantage trop volumineux.");
    }
  }
  EXPECT_EQ(server.seen().size(), 1u);

  // Metadata travels in a header: line breaks and non-ASCII text stay escaped inside it.
  client.postCrash({{"note", "ligne\r\nX-Injected: 1 é"}}, "d");
  EXPECT_EQ(server.seen().back().crash, R"({"note":"ligne\r\nX-Injected: 1 \u00e9"})");
}

}  // namespace
}  // namespace qrn::updates
