#pragma once
// The decoded pictures the panel keeps as renderer textures, by image id, within a byte budget.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

struct SDL_Texture;

namespace qrn::social {

struct Texture {
  SDL_Texture* texture = nullptr;  // owned
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t lastUsed = 0;  // the panel's tick at the last use
};

// At most 48 MiB of decoded pixels stay cached.
constexpr std::uint64_t textureBudget = 50331648;

class TextureCache {
 public:
  using Destroy = std::function<void(SDL_Texture*)>;

  // The cached texture, marked as used at tick; nullptr when not cached.
  const Texture* use(const std::string& id, std::uint64_t tick);
  bool contains(const std::string& id) const { return entries_.count(id) != 0; }
  // Stores a texture under id, destroying the one it replaces.
  void store(const std::string& id, Texture texture, const Destroy& destroy);
  // Evicts the least recently used entries (the first id on ties) while the pixels exceed budget,
  // always keeping one entry.
  void bound(std::uint64_t budget, const Destroy& destroy);
  // Destroys every texture.
  void clear(const Destroy& destroy);
  // Bytes of RGBA pixels held.
  std::uint64_t bytes() const;
  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, Texture>& entries() const { return entries_; }

 private:
  std::map<std::string, Texture> entries_;
};

}  // namespace qrn::social
