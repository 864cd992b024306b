#pragma once
// The picture decoder's own account of the memory it holds, per thread: every allocation of the
// PNG decoder goes through here, so that a test can see how much one decoding took at its peak.
#include <cstddef>

namespace oravel::picture_memory {

// malloc, realloc and free for the PNG decoder, counted for the calling thread.
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);
void release(void* block);

// Bytes held by the decoder outside those functions (a buffer of its own), counted the same way.
void hold(std::size_t size);
void drop(std::size_t size);

// The most bytes held at once on this thread since the last startPeak.
std::size_t peak();
void startPeak();

}  // namespace oravel::picture_memory
