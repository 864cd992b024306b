/*
 * Bounds outside JSON by size before parsing and by nesting during parsing, through nlohmann's
 * parser callback, which can refuse a container as soon as it opens. A file read refuses links,
 * special files and other users' files before reading, then stops one byte past the limit.
 * storedSize measures the indented form through a stream that only counts.
 */
#include "engine/updates/bounded_json.h"

#include <iomanip>
#include <ostream>
#include <streambuf>

#include "engine/updates/file_primitives.h"
#include "platform/input_file.h"

namespace qrn::updates {
namespace {

const char* const tooDeep = "Document JSON trop imbriqué.";
const char* const tooLarge = "Document JSON trop volumineux.";

// Counts what is written into it and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  // Counts single characters unless they are end-of-file; not_eof keeps the stream from treating
  // the write as a failure.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
};

}  // namespace

// The message becomes the library exception's text, so what() returns it unchanged, which is what
// the tests compare.
JsonRefused::JsonRefused(const std::string& message) : nlohmann::json::exception(0, message.c_str()) {}

nlohmann::json parseBounded(std::string_view text, std::size_t depthLimit, std::size_t sizeLimit) {
  if (text.size() > sizeLimit) throw JsonRefused(tooLarge);
  // The callback sees each array or object as it opens, with the number of containers around it,
  // before anything inside it is parsed.
  const nlohmann::json::parser_callback_t bound = [depthLimit](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    // depth counts the open containers around this one: with a limit of 16, the sixteenth nested
    // array opens at depth 15 and passes, and the seventeenth opens at depth 16 and is refused.
    if (opens && static_cast<std::size_t>(depth) >= depthLimit) throw JsonRefused(tooDeep);
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), bound);
}

nlohmann::json parseBoundedOrDiscarded(std::string_view text, std::size_t depthLimit, std::size_t sizeLimit) {
  try {
    return parseBounded(text, depthLimit, sizeLimit);
  } catch (const nlohmann::json::exception&) {
    // Any library exception, JsonRefused included, becomes the discarded value.
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

std::size_t storedSize(const nlohmann::json& document) {
  CountingBuffer counter;
  std::ostream stream(&counter);
  stream << std::setw(2) << document;
  // setw(2) makes operator<< indent as dump(2) does; the +1 is the final line feed.
  return counter.count + 1;
}

std::string readBoundedText(const std::filesystem::path& path, std::size_t sizeLimit) {
  oravel::platform::InputFile file;
  switch (file.open(path)) {
    case oravel::platform::InputFile::Opened::done:
      break;
    case oravel::platform::InputFile::Opened::link:
      fail("Lien symbolique refusé.");
    case oravel::platform::InputFile::Opened::special:
      fail("Fichier spécial refusé : " + shown(path));
    case oravel::platform::InputFile::Opened::missing:
    case oravel::platform::InputFile::Opened::failed:
      fail("Fichier absent : " + shown(path));
  }
  if (!file.ownedByCurrentUser()) fail("Fichier d’un autre utilisateur refusé : " + shown(path));
  const std::string large = "Document JSON trop volumineux : " + shown(path);
  if (file.size() > sizeLimit) throw JsonRefused(large);
  std::string content;
  // Asking for one byte past the limit separates a file that grew after the size check from one
  // that is exactly at the limit.
  if (!file.readUpTo(sizeLimit + 1, content)) fail("Lecture incomplète : " + shown(path));
  if (content.size() > sizeLimit) throw JsonRefused(large);  // grown since it was opened
  return content;
}

nlohmann::json readBounded(const std::filesystem::path& path, std::size_t depthLimit, std::size_t sizeLimit) {
  const std::string content = readBoundedText(path, sizeLimit);
  try {
    return parseBounded(content, depthLimit, sizeLimit);
  } catch (const JsonRefused&) {
    // The read already bounded the size, so any refusal here is a depth refusal, now reported with
    // the file's name.
    throw JsonRefused("Document JSON trop imbriqué : " + shown(path));
  }
}

}  // namespace qrn::updates
