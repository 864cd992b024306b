/*
 * Implements the noise, distance, blending and output helpers declared in the header, along with
 * the Canvas pixel store. Pictures are built in passes. shade rewrites every pixel from its centre
 * and its current colour. fill turns a signed distance into coverage and blends a colour over the
 * pixel with over(). rgba8 and rgb8 quantise the float colours for writePng and writeJpeg.
 */
#include "assets/canvas.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace oravel::art {

float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  // The low 24 bits divided by 0xffffff give a value in [0, 1]; a 24-bit integer fits a float
  // exactly.
  return static_cast<float>(h & 0xffffffu) / static_cast<float>(0xffffffu);
}

float noise(float x, float y, std::uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  // The cast goes through int32 so that negative cells wrap to defined unsigned values; converting
  // a negative float straight to uint32 is undefined.
  const auto ix = static_cast<std::uint32_t>(static_cast<std::int32_t>(fx));
  const auto iy = static_cast<std::uint32_t>(static_cast<std::int32_t>(fy));
  const float tx = smoothstep(0, 1, x - fx);
  const float ty = smoothstep(0, 1, y - fy);
  const float a = hash01(ix, iy, seed);
  const float b = hash01(ix + 1, iy, seed);
  const float c = hash01(ix, iy + 1, seed);
  const float d = hash01(ix + 1, iy + 1, seed);
  return mix(mix(a, b, tx), mix(c, d, tx), ty);
}

float fbm(float x, float y, int octaves, std::uint32_t seed) {
  float sum = 0;
  float amplitude = 0.5f;
  float total = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * noise(x, y, seed + static_cast<std::uint32_t>(i) * 101u);
    total += amplitude;
    x *= 2.03f;
    y *= 2.03f;
    amplitude *= 0.5f;
  }
  // Dividing by the summed amplitudes keeps the result in [0, 1]. For example, three octaves weigh
  // 0.5, 0.25 and 0.125, for a total of 0.875. octaves must be at least 1, or total stays 0.
  return sum / total;
}

float roundedBox(float px, float py, float cx, float cy, float halfWidth, float halfHeight, float radius) {
  const float qx = std::abs(px - cx) - halfWidth + radius;
  const float qy = std::abs(py - cy) - halfHeight + radius;
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  // Example: a point at the centre of a box with half sizes 10 × 5 and radius 2 gives qx = −8 and
  // qy = −3, so the result is −3 − 2 = −5, five pixels inside.
  return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

Color over(Color top, Color bottom) {
  const float a = top.a + bottom.a * (1 - top.a);
  // When both colours are fully transparent, returning early avoids dividing by a zero alpha.
  if (a <= 0) return {0, 0, 0, 0};
  const auto channel = [&](float t, float b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), a};
}

Canvas::Canvas(int width, int height, Color fill)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

void Canvas::shade(const std::function<Color(float, float, Color)>& shader) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) at(x, y) = shader(x + 0.5f, y + 0.5f, at(x, y));
}

void Canvas::fill(const std::function<float(float, float)>& distance, const std::function<Color(float, float)>& color) {
  shade([&](float x, float y, Color current) {
    const float cover = coverage(distance(x, y));
    if (cover <= 0) return current;
    Color top = color(x, y);
    top.a *= cover;
    return over(top, current);
  });
}

namespace {

// A channel of 0.5 rounds to lround(127.5) = 128; channels pushed past [0, 1] by add() clamp to 0
// or 255 here.
std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f)); }

}  // namespace

std::vector<std::uint8_t> Canvas::rgba8() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pixels_.size() * 4);
  for (const Color& c : pixels_) bytes.insert(bytes.end(), {byte(c.r), byte(c.g), byte(c.b), byte(c.a)});
  return bytes;
}

std::vector<std::uint8_t> Canvas::rgb8() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pixels_.size() * 3);
  for (const Color& c : pixels_) bytes.insert(bytes.end(), {byte(c.r), byte(c.g), byte(c.b)});
  return bytes;
}

bool writePng(const std::string& path, const Canvas& canvas) {
  const std::vector<std::uint8_t> bytes = canvas.rgba8();
  return stbi_write_png(path.c_str(), canvas.width(), canvas.height(), 4, bytes.data(), canvas.width() * 4) != 0;
}

bool writeJpeg(const std::string& path, const Canvas& canvas, int quality) {
  const std::vector<std::uint8_t> bytes = canvas.rgb8();
  return stbi_write_jpg(path.c_str(), canvas.width(), canvas.height(), 3, bytes.data(), quality) != 0;
}

}  // namespace oravel::art
