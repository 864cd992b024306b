/*
 * Keeps renderer textures in a map keyed by id and counts each one as width × height × 4 bytes.
 * use stamps lastUsed, store replaces an entry, and bound evicts by scanning every entry for the
 * smallest lastUsed.
 */
#include "launcher/ui/texture_cache.h"

#include <utility>

namespace qrn::social {

namespace {

std::uint64_t bytesOf(const Texture& texture) {
  return static_cast<std::uint64_t>(texture.width) * static_cast<std::uint64_t>(texture.height) * 4;
}

}  // namespace

const Texture* TextureCache::use(const std::string& id, std::uint64_t tick) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  found->second.lastUsed = tick;
  return &found->second;
}

void TextureCache::store(const std::string& id, Texture texture, const Destroy& destroy) {
  const auto found = entries_.find(id);
  if (found != entries_.end()) {
    // Storing the same SDL texture again under its id does not destroy it, because the entry goes
    // on pointing to it.
    if (found->second.texture != texture.texture) destroy(found->second.texture);
    found->second = texture;
    return;
  }
  entries_.emplace(id, texture);
}

void TextureCache::bound(std::uint64_t budget, const Destroy& destroy) {
  std::uint64_t total = bytes();
  // Stops at one entry even when it exceeds the budget: a lone 4000×4000 texture is 64,000,000
  // bytes, above the 50,331,648 budget, yet it stays cached.
  while (total > budget && entries_.size() >= 2) {
    auto oldest = entries_.begin();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
      if (entry->second.lastUsed < oldest->second.lastUsed) oldest = entry;
    total -= bytesOf(oldest->second);
    destroy(oldest->second.texture);
    entries_.erase(oldest);
  }
}

void TextureCache::clear(const Destroy& destroy) {
  for (auto& [id, texture] : entries_) destroy(texture.texture);
  entries_.clear();
}

std::uint64_t TextureCache::bytes() const {
  std::uint64_t total = 0;
  for (const auto& [id, texture] : entries_) total += bytesOf(texture);
  return total;
}

}  // namespace qrn::social
