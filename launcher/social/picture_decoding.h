#pragma once
// Downloaded pictures decoded on a thread of their own: a large or hostile picture never holds the
// window, which keeps drawing and takes the decoded pixels when they are ready.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/ui/picture_decoder.h"

namespace qrn::social {

class PictureDecoding {
 public:
  // Turns a download answer into pixels; throws for a picture it refuses.
  using Decode = std::function<oravel::DecodedPicture(const nlohmann::json& answer)>;

  struct Result {
    std::string id;
    std::optional<oravel::DecodedPicture> picture;  // nothing: the picture was refused
  };

  explicit PictureDecoding(Decode decode);
  // Waits for the picture being decoded (a decoding is bounded) and drops the others.
  ~PictureDecoding();
  PictureDecoding(const PictureDecoding&) = delete;
  PictureDecoding& operator=(const PictureDecoding&) = delete;

  // Queues the answer of image `id`; the thread starts with the first one.
  void add(std::string id, nlohmann::json answer);
  // The pictures decoded (or refused) since the last call, in the order they were added.
  std::vector<Result> take();
  // Forgets every queued answer and every result, including that of the picture being decoded.
  void clear();

 private:
  void run();

  Decode decode_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, nlohmann::json>> queued_;
  std::vector<Result> done_;
  std::uint64_t generation_ = 0;  // counts clear(): a result of an earlier generation is dropped
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qrn::social
