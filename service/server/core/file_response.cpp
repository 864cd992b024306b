/*
 * Answers a request with a regular file, honouring one byte range and the test faults in
 * BodyFaults. The file is opened and checked first, then the status, range and headers are
 * settled, and the body goes to cpp-httplib as a content provider that reads blocks with pread.
 * The provider holds a shared_ptr to OpenFile, so the descriptor and buffer live until httplib
 * releases it, then the descriptor is closed.
 */
#include "service/server/core/file_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "service/server/core/byte_range.h"
#include "service/server/core/router.h"

namespace oravel::service {
namespace {

constexpr std::size_t blockSize = 65536;

// Copying is deleted so the descriptor is closed once; the one-block buffer is reused by every
// provider call.
struct OpenFile {
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(blockSize);
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
};

// `last` is inclusive: 0, 99, 1000 gives "bytes 0-99/1000".
std::string contentRange(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

}  // namespace

void serveFile(const httplib::Request& request, httplib::Response& response, const std::filesystem::path& file,
               const std::string& contentType, const std::string& cacheControl, const BodyFaults& faults) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or a path through a non-directory is 404; any other error, such as a denied
    // permission, is 500.
    const bool absent = errno == ENOENT || errno == ENOTDIR;
    answerJson(response, absent ? 404 : 500, {{"error", absent ? "introuvable" : "lecture impossible"}});
    return;
  }
  auto open = std::make_shared<OpenFile>(fd);
  struct stat status {};
  // A directory or other non-regular file is 404; `open` closes the descriptor on this return.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    answerJson(response, 404, {{"error", "introuvable"}});
    return;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);

  std::uint64_t start = 0;
  std::uint64_t end = size;  // exclusive
  int code = 200;
  std::string range;
  // With ignoreRange the header is not read at all, so the whole file goes out as 200.
  const auto asked = faults.ignoreRange ? std::nullopt : parseByteRange(request.get_header_value("Range"));
  if (asked) {
    // A first byte at or past the end is 416; for an empty file every range is.
    if (asked->first >= size) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content("", contentType);
      return;
    }
    start = asked->first;
    // `end` is exclusive and a last byte past the file is clamped: bytes=10-99999 on 1000 bytes
    // gives 10 to 1000 and "bytes 10-999/1000".
    end = asked->last ? std::min(*asked->last + 1, size) : size;
    code = 206;
    range = contentRange(start, end - 1, size);
  }
  // The body keeps the right bytes; only the header lies. For bytes=10-19 it claims 11-19; without
  // a Range it claims the whole file as a 206.
  if (faults.wrongContentRange) {
    code = 206;
    range = !faults.contentRange.empty() ? faults.contentRange
            : asked                      ? contentRange(start + 1, end - 1, size)
                                         : contentRange(0, size == 0 ? 0 : size - 1, size);
  }

  response.status = code;
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Cache-Control", cacheControl);
  if (!range.empty()) response.set_header("Content-Range", range);

  const std::uint64_t length = end - start;
  const std::uint64_t declared = length + faults.extraBytes;
  // An empty file with no extra bytes needs no provider.
  if (declared == 0) {
    response.set_content("", contentType);
    return;
  }
  // A cut body stops after `sent` bytes: returning false from the provider closes the connection.
  const std::uint64_t sent = faults.cutAfter ? std::min(*faults.cutAfter, length) : length;
  // A throttled body goes in tenths of a second's worth, each followed by its share of the second.
  const std::uint64_t rate = faults.bytesPerSecond;
  // rate 5000 gives blocks of 500 bytes, each after 500*1000000/5000 µs = 0.1 s; rate 5 gives
  // 1-byte blocks 0.2 s apart.
  const std::uint64_t block = rate == 0 ? blockSize : std::clamp<std::uint64_t>(rate / 10, 1, blockSize);
  // The declared length counts the extra bytes, while offsets below `length` map to file offsets
  // from `start`.
  response.set_content_provider(
      declared, contentType,
      [open, start, length, sent, rate, block](std::size_t offset, std::size_t remaining, httplib::DataSink& sink) {
        if (offset < length) {
          // Past the cut, false ends the response short of its declared length.
          if (offset >= sent) return false;
          const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block, sent - offset));
          if (rate != 0) std::this_thread::sleep_for(std::chrono::microseconds(wanted * 1000000 / rate));
          const ssize_t got = ::pread(open->fd, open->buffer.data(), wanted, static_cast<off_t>(start + offset));
          // End of file or a read error stops the body as well.
          if (got <= 0) return false;
          return sink.write(open->buffer.data(), static_cast<std::size_t>(got));
        }
        // Bytes past the object's end, for the "more bytes than asked" fault.
        std::fill(open->buffer.begin(), open->buffer.end(), 'x');
        // Past `length`, each call writes up to one block of filler, no more than what is still
        // declared.
        return sink.write(open->buffer.data(), std::min(blockSize, remaining));
      });
}

}  // namespace oravel::service
