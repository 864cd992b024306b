#pragma once
// A small RGBA canvas with the shading helpers the launcher's pictures are drawn with: colours,
// gradients, deterministic value noise, anti-aliased shapes from signed distances.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oravel::art {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

inline Color rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline Color mix(Color a, Color b, float t) {
  return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}
inline float smoothstep(float edge0, float edge1, float x) {
  const float t = clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}
inline Color scale(Color c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }
inline Color add(Color a, Color b, float k = 1.0f) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k, a.a}; }

// Coverage of a shape from its signed distance in pixels (negative inside), one pixel of smoothing.
inline float coverage(float distance) { return clamp01(0.5f - distance); }

float noise(float x, float y, std::uint32_t seed);            // value noise in [0, 1]
float fbm(float x, float y, int octaves, std::uint32_t seed);  // fractal sum of noise in [0, 1]
float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed);

float roundedBox(float px, float py, float cx, float cy, float halfWidth, float halfHeight, float radius);

class Canvas {
 public:
  Canvas(int width, int height, Color fill = {0, 0, 0, 0});

  int width() const { return width_; }
  int height() const { return height_; }
  Color& at(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

  // Calls shade(x, y, current) for every pixel centre and stores the result.
  void shade(const std::function<Color(float, float, Color)>& shader);
  // Blends `color` over the pixels where `distance` (pixel centre → signed distance) is inside.
  void fill(const std::function<float(float, float)>& distance, const std::function<Color(float, float)>& color);

  std::vector<std::uint8_t> rgba8() const;
  std::vector<std::uint8_t> rgb8() const;  // alpha dropped (JPEG)

 private:
  int width_;
  int height_;
  std::vector<Color> pixels_;
};

Color over(Color top, Color bottom);

bool writePng(const std::string& path, const Canvas& canvas);
bool writeJpeg(const std::string& path, const Canvas& canvas, int quality);

}  // namespace oravel::art
