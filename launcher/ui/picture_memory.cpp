/*
 * Counts the bytes the PNG decoder holds, separately for each thread. allocate, reallocate and
 * release write each block's size into a header placed before the pointer the caller gets, and
 * read it back later. They pass that size to hold and drop, which keep a running total and its
 * highest value. startPeak sets the highest back to the current total, so peak covers only what
 * followed.
 */
#include "launcher/ui/picture_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oravel::picture_memory {
namespace {

// Each block starts with its size, padded to keep the caller's block aligned as malloc's is.
constexpr std::size_t headerSize = alignof(std::max_align_t);

thread_local std::size_t held = 0;
thread_local std::size_t highest = 0;

}  // namespace

void hold(std::size_t size) {
  held += size;
  if (held > highest) highest = held;
}

// Clamps at zero, so dropping more than is held leaves zero instead of wrapping around to a huge
// count.
void drop(std::size_t size) { held -= size < held ? size : held; }

void* allocate(std::size_t size) {
  if (size > SIZE_MAX - headerSize) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(headerSize + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  hold(size);
  return block + headerSize;
}

void* reallocate(void* block, std::size_t size) {
  if (!block) return allocate(size);
  if (size > SIZE_MAX - headerSize) return nullptr;
  auto* start = static_cast<unsigned char*>(block) - headerSize;
  std::size_t previous = 0;
  std::memcpy(&previous, start, sizeof previous);
  auto* moved = static_cast<unsigned char*>(std::realloc(start, headerSize + size));
  if (!moved) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  // The counts change only after realloc succeeds; on failure the old block, its header and its
  // count stay as they were.
  drop(previous);
  hold(size);
  return moved + headerSize;
}

void release(void* block) {
  if (!block) return;
  auto* start = static_cast<unsigned char*>(block) - headerSize;
  std::size_t size = 0;
  std::memcpy(&size, start, sizeof size);
  drop(size);
  std::free(start);
}

std::size_t peak() { return highest; }

void startPeak() { highest = held; }

}  // namespace oravel::picture_memory
