/*
 * Runs one worker thread, started by the first add(), that takes queued answers in order, decodes
 * each with the lock released and appends the result to done_ for take() to collect. clear() and
 * the destructor share the mutex with that worker. A generation counter lets clear() drop a result
 * whose decoding had already begun, and stopping_ ends the loop after at most the decoding under
 * way.
 */
#include "launcher/social/picture_decoding.h"

#include <exception>

namespace qrn::social {

PictureDecoding::PictureDecoding(Decode decode) : decode_(std::move(decode)) {}

PictureDecoding::~PictureDecoding() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PictureDecoding::add(std::string id, nlohmann::json answer) {
  {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(std::move(id), std::move(answer));
    // The thread is created under the lock, so two first add() calls made at once cannot both
    // start one.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

std::vector<PictureDecoding::Result> PictureDecoding::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void PictureDecoding::clear() {
  std::lock_guard lock(mutex_);
  queued_.clear();
  done_.clear();
  ++generation_;
}

void PictureDecoding::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    auto [id, answer] = std::move(queued_.front());
    queued_.pop_front();
    // Noted before unlocking: a clear() during the decoding moves generation_ on, and the result
    // is then discarded.
    const std::uint64_t generation = generation_;
    lock.unlock();
    Result result{std::move(id), std::nullopt};
    try {
      result.picture = decode_(answer);
    } catch (const std::exception&) {
      // refused: no picture
    }
    answer = nlohmann::json();  // the answer's bytes go before the lock is taken again
    lock.lock();
    if (generation == generation_ && !stopping_) done_.push_back(std::move(result));
  }
}

}  // namespace qrn::social
