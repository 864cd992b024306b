#pragma once
// The one reader of JSON that comes from outside (the network, the state tree, other processes):
// a document longer than its size limit or nested deeper than `jsonDepthLimit` is refused before
// any tree is built past that depth, so that no later walk, copy or indented write of it can
// exhaust the stack, the memory or the disk.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrn::updates {

// Arrays and objects inside one another, the outermost counted. Every document of the system
// stays far below; the manifest gate keeps stored manifests a few levels lower still, so that the
// documents wrapping them stay readable.
constexpr std::size_t jsonDepthLimit = 16;
// The manifest fetch's cap, and the largest state document read back.
constexpr std::size_t jsonSizeLimit = 8388608;

// A refused document. A JSON library exception, as a document that does not parse is, so that
// callers treating a broken document alike (the bootstrap repairs it) treat this one alike; its
// text is the player's message.
class JsonRefused : public nlohmann::json::exception {
 public:
  explicit JsonRefused(const std::string& message);
};

// Parses one whole document (strict, like nlohmann::json::parse): nlohmann::json::parse_error when
// it is not JSON, JsonRefused when it is too long or too deep.
nlohmann::json parseBounded(std::string_view text, std::size_t depthLimit = jsonDepthLimit,
                            std::size_t sizeLimit = jsonSizeLimit);

// The same without exceptions, as nlohmann::json::parse(text, nullptr, false) answers: a discarded
// value when the text is not JSON, too long or too deep.
nlohmann::json parseBoundedOrDiscarded(std::string_view text, std::size_t depthLimit = jsonDepthLimit,
                                       std::size_t sizeLimit = jsonSizeLimit);

// The same for a file: opened without following a link and without waiting on a pipe or any file
// that is not regular, and read up to the size limit only. Fails with the player's message when
// the file is missing ("Fichier absent : "), a link ("Lien symbolique refusé."), not a regular file,
// owned by another user, or unreadable.
nlohmann::json readBounded(const std::filesystem::path& path, std::size_t depthLimit = jsonDepthLimit,
                           std::size_t sizeLimit = jsonSizeLimit);

// The bytes of a file, opened and checked as readBounded does, when they are at most `sizeLimit`
// ("Document JSON trop volumineux : " otherwise).
std::string readBoundedText(const std::filesystem::path& path, std::size_t sizeLimit = jsonSizeLimit);

// The bytes `document` takes once written as the engine writes state documents (indented by 2,
// with a final line feed), counted without holding the text.
std::size_t storedSize(const nlohmann::json& document);

}  // namespace qrn::updates
