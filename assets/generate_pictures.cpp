// Draws the pictures the launcher ships beside its program. Deterministic: the same program
// always writes the same bytes, so the pictures are rebuilt, never committed.
//   generate_pictures <output folder>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "assets/canvas.h"

namespace {

using namespace oravel::art;

constexpr float pi = 3.14159265f;

// Signed distance to a circle, negative inside. For example, centre (0, 0), radius 10 and point
// (3, 4) give 5 − 10 = −5.
float circle(float x, float y, float cx, float cy, float radius) { return std::hypot(x - cx, y - cy) - radius; }

// Sparse stars: a few hashed cells hold one soft point each.
float stars(float x, float y, float cell, float density, std::uint32_t seed) {
  const auto cx = static_cast<std::uint32_t>(x / cell);
  const auto cy = static_cast<std::uint32_t>(y / cell);
  if (hash01(cx, cy, seed) > density) return 0;
  // The star sits in the middle 60 % of its cell. With a 12-px cell it stays at least 2.4 px from
  // each border, beyond its largest 2-px radius, so a star is never cut off by the cell bounds
  // that are the only ones this function checks.
  const float sx = (cx + 0.2f + 0.6f * hash01(cx, cy, seed + 1)) * cell;
  const float sy = (cy + 0.2f + 0.6f * hash01(cx, cy, seed + 2)) * cell;
  const float size = 0.6f + 1.4f * hash01(cx, cy, seed + 3);
  const float d = std::hypot(x - sx, y - sy);
  return clamp01(1.0f - d / size) * (0.5f + 0.5f * hash01(cx, cy, seed + 4));
}

float vignette(float x, float y, float w, float h, float strength) {
  // dx and dy run from −1 to 1 across the picture, so dx² + dy² is 0 at the centre, 1 at an edge's
  // middle and 2 in a corner. With strength 0.55 the factor is about 0.76 at an edge's middle and
  // 0.45 in a corner, where the smoothstep has saturated.
  const float dx = (x / w - 0.5f) * 2;
  const float dy = (y / h - 0.5f) * 2;
  return 1.0f - strength * smoothstep(0.5f, 1.6f, dx * dx + dy * dy);
}

// The Oravel mark: a teal ring around a golden four-pointed star on a night-blue disc.
Canvas oravelLogo() {
  const int size = 256;
  const float c = size / 2.0f;
  // The canvas starts transparent, so everything outside the disc stays see-through in the PNG.
  Canvas canvas(size, size);
  canvas.fill([&](float x, float y) { return circle(x, y, c, c, 122); },
              [&](float x, float y) {
                const float r = std::hypot(x - c + 30, y - c + 40) / 200;
                return mix(rgb(0x1d, 0x2f, 0x4a), rgb(0x0a, 0x11, 0x1f), clamp01(r));
              });
  // Subtracting 17 from the absolute distance to radius 84 turns the circle into a band from
  // radius 67 to 101.
  canvas.fill([&](float x, float y) { return std::abs(circle(x, y, c, c, 84)) - 17; },
              [&](float x, float y) {
                const float angle = std::atan2(y - c, x - c);
                const float t = 0.5f + 0.5f * std::sin(angle - 0.6f);
                Color ring = mix(rgb(0x8a, 0xe0, 0xc9), rgb(0x3f, 0x7f, 0xd8), t);
                const float rim = 1 - std::abs(std::hypot(x - c, y - c) - 84) / 17;
                return add(ring, rgb(255, 255, 255), 0.18f * rim * rim);
              });
  // Four-pointed star: a diamond pinched along its diagonals.
  canvas.fill(
      [&](float x, float y) {
        const float dx = std::abs(x - c) / 46;
        const float dy = std::abs(y - c) / 46;
        // The curve √dx + √dy = 1 passes through (46, 0) and (0, 46) and bends inward between
        // them, which gives four points. The value is not a true distance; scaling by 23 only
        // brings it near pixel units so coverage smooths roughly one pixel. The centre gives −23
        // and each tip gives 0.
        const float star = std::sqrt(dx) + std::sqrt(dy) - 1;
        return star * 46 * 0.5f;
      },
      [&](float x, float y) {
        const float d = std::hypot(x - c, y - c) / 46;
        return mix(rgb(0xff, 0xf4, 0xcc), rgb(0xe3, 0xb4, 0x5e), clamp01(d * 1.4f));
      });
  // A thin outer rim keeps the disc readable on light desktops.
  canvas.fill([&](float x, float y) { return std::abs(circle(x, y, c, c, 121)) - 1.5f; },
              [](float, float) { return rgb(0xe3, 0xb4, 0x5e, 0.55f); });
  return canvas;
}

// The union of tower, gallery, lantern and roof is the smallest of their distances. Body and roof
// intersect half-planes by taking the largest of their edge distances.
float lighthouseShape(float x, float y, float baseX, float baseY, float height) {
  // A tapered tower: half width shrinks from 0.11·height at the base to 0.065 at the gallery.
  const float t = clamp01((baseY - y) / height);
  const float half = height * mix(0.11f, 0.065f, t);
  const float body = std::max(std::abs(x - baseX) - half, std::max(y - baseY, baseY - height - y));
  const float gallery = roundedBox(x, y, baseX, baseY - height, height * 0.1f, height * 0.012f, 1);
  const float lantern = roundedBox(x, y, baseX, baseY - height * 1.08f, height * 0.055f, height * 0.08f, 2);
  const float apexY = baseY - height * 1.3f, eavesY = baseY - height * 1.15f, roofHalf = height * 0.085f;
  const float slope = (eavesY - apexY) / roofHalf;
  // The roof's sloped sides meet the eaves exactly at ±roofHalf. With height 100, the apex is 130
  // above the base, the eaves 115, and slope = 15 / 8.5 ≈ 1.76. Dividing by √(1 + slope²) turns
  // the vertical gap into a distance from the sloped line. Taking the larger with y − eavesY cuts
  // the triangle off at the eaves.
  const float roof = std::max((apexY + std::abs(x - baseX) * slope - y) / std::sqrt(1 + slope * slope), y - eavesY);
  return std::min({body, gallery, lantern, roof});
}

// Quarrion's key art: a lighthouse on the cliffs above a misty night harbour.
Canvas quarrionKeyArt(int w, int h) {
  Canvas canvas(w, h);
  const float horizon = h * 0.66f;
  const float moonX = w * 0.74f, moonY = h * 0.24f, moonR = h * 0.075f;
  const float lampX = w * 0.23f, lampY = h * 0.255f;

  // This first pass ignores the blank canvas and writes an opaque sky over every pixel, including
  // the sea area; later passes blend over it.
  canvas.shade([&](float x, float y, Color) {
    const float t = clamp01(y / horizon);
    Color sky = mix(rgb(0x07, 0x0b, 0x1d), rgb(0x1c, 0x3d, 0x5c), std::pow(t, 1.6f));
    const float glow = std::exp(-std::pow((x - moonX) / (w * 0.35f), 2) - std::pow((y - horizon) / (h * 0.25f), 2));
    sky = add(sky, rgb(0x3a, 0x6f, 0x86), 0.45f * glow);
    const float cloud = smoothstep(0.5f, 0.8f, fbm(x / 380, y / 90, 5, 7));
    sky = mix(sky, add(sky, rgb(0x6c, 0x8a, 0xa8), 0.35f), cloud * (1 - t * 0.6f));
    sky = add(sky, rgb(0xe8, 0xf0, 0xff), stars(x, y, 14, 0.09f, 3) * (1 - t) * (1 - cloud));
    const float halo = std::exp(-std::pow(circle(x, y, moonX, moonY, moonR) / (h * 0.09f), 2));
    // The halo falls off outside the moon's edge; the comparison zeroes it inside the disc, which
    // is drawn next.
    sky = add(sky, rgb(0xcf, 0xe6, 0xf2), 0.35f * halo * (circle(x, y, moonX, moonY, moonR) > 0));
    return sky;
  });
  canvas.fill([&](float x, float y) { return circle(x, y, moonX, moonY, moonR); },
              [&](float x, float y) {
                const float crater = fbm(x / 18, y / 18, 4, 11);
                return mix(rgb(0xf6, 0xf1, 0xde), rgb(0xc9, 0xcf, 0xcf), smoothstep(0.45f, 0.75f, crater));
              });

  // The lighthouse beam: a wide cone reaching to the right, brighter near the lamp.
  canvas.shade([&](float x, float y, Color current) {
    // Image y grows downward, so the 0.06 rad axis aims the beam slightly below horizontal. The
    // beam weight halves about 0.053 rad off that axis. (x > lampX) removes the cone's left half,
    // and the last factor fades the beam by e every 0.55·w.
    const float angle = std::atan2(y - lampY, x - lampX);
    const float spread = std::abs(angle - 0.06f);
    const float beam = std::exp(-spread * spread / 0.004f) * (x > lampX) * std::exp(-(x - lampX) / (w * 0.55f));
    return add(current, rgb(0xff, 0xe9, 0xb0), 0.55f * beam * (y < horizon));
  });

  // Three ranges of hills, each paler with distance.
  const Color ranges[3] = {rgb(0x2c, 0x4c, 0x66), rgb(0x1a, 0x30, 0x45), rgb(0x0f, 0x1c, 0x2b)};
  for (int layer = 0; layer < 3; ++layer) {
    // Layer 0 is drawn first. Each later range has its base 0.025·h nearer the horizon and covers
    // the ranges drawn before it.
    const float base = horizon - h * (0.09f - 0.025f * layer);
    canvas.fill(
        [&, layer, base](float x, float y) {
          // A fixed second noise coordinate per layer makes each ridge a one-dimensional profile.
          // Later layers use finer x scales (520, 400, 280) and taller amplitudes.
          const float ridge = base - h * (0.09f + 0.05f * layer) * fbm(x / (520 - 120 * layer), layer * 3.1f, 5, 20 + layer);
          return (ridge - y) * (layer == 2 && x > w * 0.5f ? 1.0f : 1.0f);
        },
        [&, layer](float x, float y) {
          // Mist rises from 0 at 0.2·h above the horizon to 0.5 on it. The factor (2 − layer)·0.5
          // gives it full weight on layer 0, half on layer 1 and none on layer 2.
          const float mist = smoothstep(horizon - h * 0.2f, horizon, y) * 0.5f;
          return mix(ranges[layer], rgb(0x4c, 0x77, 0x8c), mist * (2 - layer) * 0.5f + fbm(x / 60, y / 60, 3, 5) * 0.05f);
        });
  }
  // The cliff the lighthouse stands on, falling into the sea on its right.
  canvas.fill(
      [&](float x, float y) {
        const float edge = w * 0.36f + (y - lampY) * 0.25f + 30 * fbm(y / 40, 1, 4, 31);
        const float top = h * 0.43f + 18 * fbm(x / 90, 2, 4, 32) + std::max(0.0f, x - w * 0.29f) * 0.5f;
        // The cliff is inside only left of its edge and below its top. The edge leans 0.25 px
        // right per pixel down. The top drops half a pixel per pixel right of 0.29·w.
        return std::max(x - edge, top - y);
      },
      [&](float x, float y) {
        const float rock = fbm(x / 25, y / 25, 5, 40);
        return mix(rgb(0x07, 0x0d, 0x16), rgb(0x1b, 0x29, 0x36), rock * 0.7f);
      });
  // The lantern sits 1.08·height above this base, near lampY, where the glow pass below centres.
  canvas.fill([&](float x, float y) { return lighthouseShape(x, y, lampX, h * 0.445f, h * 0.165f); },
              [&](float x, float y) {
                const bool stripe = std::fmod(y / (h * 0.03f), 2.0f) < 1.0f;
                // Shading is 0.5 on the tower's axis and grows to the left, darkening that side by
                // up to 60 %.
                const float shade = clamp01((lampX - x) / (h * 0.04f) * 0.5f + 0.5f);
                return mix(stripe ? rgb(0xd8, 0xd3, 0xc6) : rgb(0x8a, 0x2f, 0x2b), rgb(0x0c, 0x12, 0x1c), shade * 0.6f);
              });
  canvas.shade([&](float x, float y, Color current) {
    const float glow = std::exp(-std::pow(std::hypot(x - lampX, y - lampY) / (h * 0.03f), 2));
    return add(current, rgb(0xff, 0xf2, 0xc8), 1.2f * glow);
  });

  // The sea: dark swell, the moon's path and the beam's reflection.
  canvas.shade([&](float x, float y, Color current) {
    if (y < horizon) return current;
    const float depth = (y - horizon) / (h - horizon);
    // The vertical noise scale grows from 6 to 36 with depth, so ripples are thin near the horizon
    // and wider toward the bottom.
    const float ripple = fbm(x / 160, (y - horizon) / (6 + 30 * depth), 5, 50);
    Color sea = mix(rgb(0x14, 0x2c, 0x3f), rgb(0x04, 0x0a, 0x14), std::pow(depth, 0.7f));
    sea = add(sea, rgb(0x3f, 0x6a, 0x80), (ripple - 0.5f) * 0.5f);
    const float path = std::exp(-std::pow((x - moonX) / (w * (0.02f + 0.05f * depth)), 2)) * smoothstep(0.55f, 0.75f, ripple);
    sea = add(sea, rgb(0xe6, 0xee, 0xe8), 0.8f * path);
    const float beam = std::exp(-std::pow((x - w * 0.62f) / (w * 0.12f), 2)) * (1 - depth) * smoothstep(0.6f, 0.8f, ripple);
    sea = add(sea, rgb(0xff, 0xe1, 0x9a), 0.25f * beam);
    // Left of 0.4·w and within 4 px below the horizon, the pixel drawn so far is kept instead of
    // the sea.
    if (current.a > 0 && x < w * 0.4f && y < horizon + 4) return current;
    return sea;
  });
  // Mist along the horizon, then a gentle vignette.
  canvas.shade([&](float x, float y, Color current) {
    // Mist lies in a Gaussian band 0.06·h around the horizon and is broken up by noise. The whole
    // picture is then scaled by the vignette.
    const float band = std::exp(-std::pow((y - horizon) / (h * 0.06f), 2));
    const float mist = band * smoothstep(0.35f, 0.75f, fbm(x / 300, y / 60, 5, 60));
    current = mix(current, rgb(0x9c, 0xbc, 0xc6), 0.35f * mist);
    return scale(current, vignette(x, y, w, h, 0.55f));
  });
  return canvas;
}

// Quarrion's emblem: the lighthouse and the waves inside a gilded medallion.
Canvas quarrionEmblem() {
  const int size = 512;
  const float c = size / 2.0f;
  Canvas canvas(size, size);
  canvas.fill([&](float x, float y) { return circle(x, y, c, c, 240); },
              [&](float x, float y) {
                const float t = clamp01((y - 40) / 420);
                Color fill = mix(rgb(0x0b, 0x12, 0x28), rgb(0x1f, 0x4a, 0x63), t);
                return add(fill, rgb(0xe8, 0xf0, 0xff), stars(x, y, 16, 0.12f, 9) * (1 - t));
              });
  canvas.shade([&](float x, float y, Color current) {
    if (current.a <= 0) return current;
    const float angle = std::atan2(y - 190, x - c);
    // Two beams leave (c, 190): |angle| near 0 points right and near π points left. Each falls to
    // 1/e at 0.1 rad off its axis and fades with horizontal distance over 260 px.
    const float beam = std::exp(-std::pow(std::abs(angle) - 0.0f, 2) / 0.01f) + std::exp(-std::pow(std::abs(angle) - pi, 2) / 0.01f);
    return add(current, rgb(0xff, 0xe9, 0xb0), 0.45f * beam * std::exp(-std::abs(x - c) / 260));
  });
  canvas.fill([&](float x, float y) { return lighthouseShape(x, y, c, 372, 170); },
              [&](float x, float y) {
                const bool stripe = std::fmod((y - 200) / 34, 2.0f) < 1.0f;
                const float shade = clamp01((c - x) / 30 * 0.5f + 0.5f);
                return mix(stripe ? rgb(0xf2, 0xea, 0xd8) : rgb(0xb2, 0x3b, 0x34), rgb(0x18, 0x22, 0x36), shade * 0.45f);
              });
  canvas.shade([&](float x, float y, Color current) {
    const float glow = std::exp(-std::pow(std::hypot(x - c, y - 190) / 26, 2));
    return add(current, rgb(0xff, 0xf2, 0xc8), glow * (current.a > 0));
  });
  for (int wave = 0; wave < 3; ++wave) {
    canvas.fill(
        [&, wave](float x, float y) {
          const float crest = 380 + wave * 34 + 10 * std::sin(x / 26 + wave * 1.7f);
          // Each wave fills from its crest to 200 px below it, across the full width and outside
          // the disc too. Later, lower crests (34 px apart) cover earlier ones.
          return std::max(crest - y, y - crest - 200) ;
        },
        [&, wave](float, float) { return mix(rgb(0x2a, 0x6e, 0x8a), rgb(0x0c, 0x24, 0x38), wave / 2.0f); });
  }
  // Clip to the medallion and add the gilded rim.
  canvas.shade([&](float x, float y, Color current) {
    // Multiplying alpha by the coverage of radius 236 makes transparent again what the waves drew
    // outside the medallion.
    current.a *= coverage(circle(x, y, c, c, 236));
    return current;
  });
  canvas.fill([&](float x, float y) { return std::abs(circle(x, y, c, c, 238)) - 9; },
              [&](float x, float y) {
                const float t = 0.5f + 0.5f * std::sin(std::atan2(y - c, x - c) * 3);
                return mix(rgb(0xe3, 0xb4, 0x5e), rgb(0xff, 0xe6, 0xa8), t);
              });
  return canvas;
}

// Veyport's key art: a canal city at sunset, its arches mirrored in the water.
Canvas veyportKeyArt(int w, int h) {
  Canvas canvas(w, h);
  const float waterline = h * 0.64f;
  const float sunX = w * 0.52f, sunY = h * 0.47f;

  // The sky is a lambda so the far towers can reuse it, taking 35 % of the sky colour behind them.
  const auto sky = [&](float x, float y) {
    const float t = clamp01(y / waterline);
    Color c = mix(rgb(0x2b, 0x1a, 0x4a), rgb(0xf2, 0x8c, 0x5a), std::pow(t, 1.3f));
    c = mix(c, rgb(0xff, 0xd1, 0x8a), std::exp(-std::pow(std::hypot(x - sunX, (y - sunY) * 1.6f) / (h * 0.22f), 2)));
    const float cloud = smoothstep(0.52f, 0.78f, fbm(x / 420, y / 70, 5, 77));
    return mix(c, rgb(0xb4, 0x5a, 0x6e), cloud * 0.55f * (1 - t * 0.5f));
  };
  canvas.shade([&](float x, float y, Color) { return sky(x, y); });
  canvas.fill([&](float x, float y) { return circle(x, y, sunX, sunY, h * 0.06f); },
              [](float, float) { return rgb(0xff, 0xf0, 0xc8); });

  // Far towers and domes, then the two rows of houses along the canal.
  canvas.fill(
      [&](float x, float y) {
        const float cell = std::floor(x / 46);
        const float top = waterline - h * (0.12f + 0.13f * hash01(static_cast<std::uint32_t>(cell), 1, 5));
        const float dome = circle(x, y, (cell + 0.5f) * 46, top, 20) ;
        // Columns 46 px wide get a hashed top. Those whose second hash exceeds 0.7 also get a dome
        // of radius 20; otherwise 1e9 leaves min at the flat-top distance.
        return std::min(top - y, hash01(static_cast<std::uint32_t>(cell), 2, 5) > 0.7f ? dome : 1e9f);
      },
      [&](float x, float y) { return mix(rgb(0x6a, 0x3a, 0x5c), sky(x, y), 0.35f); });
  for (int side = 0; side < 2; ++side) {
    canvas.fill(
        [&, side](float x, float y) {
          // along is measured from the left edge for side 0 and from the right edge for side 1, so
          // the two rows mirror each other.
          const float along = side == 0 ? x : w - x;
          const float reach = w * 0.38f;
          if (along > reach) return 1e9f;
          const float cell = std::floor(along / 70);
          // Houses are 70 px wide and rise 0.30·h to 0.42·h, shrinking to 55 % of that at the
          // row's inner end 0.38·w from its edge.
          const float rise = h * (0.30f + 0.12f * hash01(static_cast<std::uint32_t>(cell), 3, side)) * (1 - along / reach * 0.45f);
          // The gable term is positive within 18 px of each house's middle, where along mod 70 =
          // 35, giving an 18-px peak.
          const float roof = waterline - rise - std::max(0.0f, 18 - std::abs(std::fmod(along, 70.0f) - 35)) ;
          return std::max(roof - y, along - reach);
        },
        [&, side](float x, float y) {
          const float along = side == 0 ? x : w - x;
          const auto col = static_cast<std::uint32_t>(along / 22);
          const auto row = static_cast<std::uint32_t>(y / 30);
          const bool window = std::fmod(along, 22.0f) > 8 && std::fmod(y, 30.0f) > 10 && hash01(col, row, 90 + side) > 0.62f;
          Color wall = mix(rgb(0x3a, 0x1f, 0x3a), rgb(0x1c, 0x10, 0x24), along / (w * 0.38f) * 0.3f + 0.3f);
          return window ? rgb(0xff, 0xc8, 0x6e) : wall;
        });
  }
  // An arched bridge across the canal.
  canvas.fill(
      [&](float x, float y) {
        const float deck = std::max(std::abs(y - (waterline - h * 0.11f)) - h * 0.025f, std::abs(x - w * 0.5f) - w * 0.2f);
        // The arch is positive inside an ellipse with half-axes 0.13·w and 0.1·h centred on the
        // waterline. Taking the larger with the deck-and-pier union cuts the opening.
        const float arch = -(std::hypot((x - w * 0.5f) / (w * 0.13f), (y - waterline) / (h * 0.1f)) - 1) * h * 0.1f;
        const float pier = std::max(std::abs(x - w * 0.5f) - w * 0.2f, std::max(waterline - h * 0.11f - y, y - waterline));
        return std::max(std::min(deck, pier), arch);
      },
      [](float, float) { return rgb(0x2a, 0x16, 0x2e); });
  // The water mirrors everything above it with a ripple.
  canvas.shade([&](float x, float y, Color current) {
    // Rows are shaded top to bottom, and reflections only sample rows above the waterline, which
    // this pass returns unchanged. The mirror therefore never reads water.
    if (y < waterline) return current;
    const float depth = (y - waterline) / (h - waterline);
    const float ripple = fbm(x / 90, (y - waterline) / (4 + 20 * depth), 4, 81) - 0.5f;
    // The reflection is stretched 1.1 times: the lowest row maps to about 0.24·h. Ripple noise
    // shifts the sampled column by up to ±7 px, and the clamps keep both indices on the canvas.
    const float mirrorY = waterline - (y - waterline) * 1.1f;
    const int sx = std::clamp(static_cast<int>(x + ripple * 14), 0, w - 1);
    const int sy = std::clamp(static_cast<int>(mirrorY), 0, h - 1);
    Color reflected = canvas.at(sx, sy);
    reflected = mix(reflected, rgb(0x1a, 0x12, 0x2e), 0.35f + 0.4f * depth);
    return add(reflected, rgb(0xff, 0xd8, 0xa0), std::max(0.0f, ripple) * 0.25f * (1 - depth));
  });
  canvas.shade([&](float x, float y, Color current) { return scale(current, vignette(x, y, w, h, 0.5f)); });
  return canvas;
}

// Four interface materials in a 2 × 2 sheet: dark enamel, brushed steel, parchment, frosted glass.
Canvas interfaceMaterials() {
  const int size = 512, tile = 256;
  Canvas canvas(size, size);
  canvas.shade([&](float x, float y, Color) {
    // kind is 0 for the top-left tile, 1 top-right, 2 bottom-left and 3 bottom-right. u and v are
    // coordinates inside the tile.
    const int kind = (x >= tile) + 2 * (y >= tile);
    const float u = std::fmod(x, static_cast<float>(tile)), v = std::fmod(y, static_cast<float>(tile));
    switch (kind) {
      case 0: {
        const float grain = fbm(u / 12, v / 12, 4, 101);
        return add(mix(rgb(0x14, 0x24, 0x3d), rgb(0x0a, 0x13, 0x26), v / tile), rgb(0x8a, 0xe0, 0xc9), (grain - 0.5f) * 0.08f);
      }
      case 1: {
        const float brush = fbm(u / 90, v / 1.5f, 4, 102);
        return mix(rgb(0x3a, 0x41, 0x4c), rgb(0x8c, 0x95, 0xa1), 0.3f + 0.5f * brush);
      }
      case 2: {
        const float fibre = fbm(u / 20, v / 20, 5, 103);
        const float stain = smoothstep(0.55f, 0.8f, fbm(u / 70, v / 70, 4, 104));
        return mix(mix(rgb(0xf4, 0xe8, 0xcc), rgb(0xdc, 0xc8, 0x9e), fibre), rgb(0xc0, 0x9a, 0x62), stain * 0.35f);
      }
      default: {
        const float frost = fbm(u / 6, v / 6, 3, 105);
        // Alphas of 0.35 to 0.55 make this tile translucent, so the sheet contains see-through
        // pixels.
        Color glass = mix(rgb(0x6b, 0xa7, 0xff, 0.35f), rgb(0xe6, 0xf2, 0xff, 0.55f), v / tile);
        return add(glass, rgb(255, 255, 255), (frost - 0.5f) * 0.2f);
      }
    }
  });
  return canvas;
}

// The social panel's banner: a night sky whose constellation gathers on the right, where the
// banner is never cropped.
Canvas socialHeader() {
  const int w = 1200, h = 300;
  Canvas canvas(w, h);
  canvas.shade([&](float x, float y, Color) {
    Color c = mix(rgb(0x0b, 0x13, 0x26), rgb(0x14, 0x23, 0x3b), x / w);
    const float nebula = smoothstep(0.45f, 0.85f, fbm(x / 260, y / 110, 6, 201));
    c = add(c, rgb(0x3a, 0x5a, 0x9a), nebula * 0.35f * (x / w));
    c = add(c, rgb(0x8a, 0xe0, 0xc9), smoothstep(0.6f, 0.9f, fbm(x / 150, y / 80, 5, 202)) * 0.12f);
    return add(c, rgb(0xf6, 0xec, 0xd8), stars(x, y, 12, 0.1f, 203));
  });
  // Seven points; the links form a closed loop 1–2–3–5–6–1, with points 0 and 4 hanging off it.
  const float points[][2] = {{820, 70}, {905, 118}, {980, 84}, {1060, 150}, {1128, 96}, {1010, 222}, {900, 205}};
  const int links[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}, {5, 6}, {6, 1}};
  for (const auto& link : links) {
    const float ax = points[link[0]][0], ay = points[link[0]][1];
    const float bx = points[link[1]][0], by = points[link[1]][1];
    canvas.fill(
        [=](float x, float y) {
          const float dx = bx - ax, dy = by - ay;
          const float t = clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
          return std::hypot(x - ax - t * dx, y - ay - t * dy) - 0.9f;
        },
        [](float, float) { return rgb(0xe3, 0xb4, 0x5e, 0.55f); });
  }
  for (const auto& point : points) {
    canvas.shade([&](float x, float y, Color current) {
      const float d = std::hypot(x - point[0], y - point[1]);
      // Each point adds a tight core reaching 1/e at about 4.2 px and a faint halo reaching 1/e at
      // 20 px.
      return add(current, rgb(0xff, 0xe6, 0xa8), std::exp(-d * d / 18) + 0.25f * std::exp(-d * d / 400));
    });
  }
  return canvas;
}

// Surfaces of the social panel: four rounded tiles of a 2 × 2 sheet, cut in nine slices by the
// panel (corners within 12 % of the sheet). Kind 1 is the highlighted surface.
Canvas socialMaterials() {
  const int size = 512, tile = 256;
  const float radius = 52;
  Canvas canvas(size, size);
  const Color fills[4] = {rgb(0x0b, 0x13, 0x26), rgb(0x14, 0x23, 0x3b), rgb(0x0d, 0x17, 0x2c), rgb(0x09, 0x11, 0x22)};
  const Color edges[4] = {rgb(0x38, 0x44, 0x53), rgb(0xe3, 0xb4, 0x5e), rgb(0x2c, 0x3a, 0x4e), rgb(0x8a, 0xe0, 0xc9)};
  canvas.shade([&](float x, float y, Color) {
    const int kind = (x >= tile) + 2 * (y >= tile);
    const float u = std::fmod(x, static_cast<float>(tile)), v = std::fmod(y, static_cast<float>(tile));
    // A box 127 px each side of the tile centre leaves one pixel of margin for the anti-aliased
    // edge; radius 52 rounds its corners.
    const float d = roundedBox(u, v, tile / 2.0f, tile / 2.0f, tile / 2.0f - 1, tile / 2.0f - 1, radius);
    if (d > 1) return Color{0, 0, 0, 0};
    Color c = mix(add(fills[kind], rgb(255, 255, 255), 0.04f), fills[kind], v / tile);
    c = add(c, rgb(255, 255, 255), (fbm(u / 10, v / 10, 3, 300 + kind) - 0.5f) * 0.03f);
    const float rim = std::exp(-std::pow((d + 2.0f) / 1.6f, 2));
    const float sheen = std::exp(-std::pow((d + 6.0f) / 4.0f, 2)) * (1 - v / tile);
    c = mix(c, edges[kind], clamp01(rim * 0.85f));
    c = add(c, rgb(255, 255, 255), sheen * 0.05f);
    // Kind 3 is slightly more translucent than the others, and coverage anti-aliases the rounded
    // edge.
    c.a = (kind == 3 ? 0.92f : 0.96f) * coverage(d);
    return c;
  });
  return canvas;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage : generate_pictures <dossier>\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // The error code keeps a failed creation from throwing; the writes below then fail and report
  // it.
  std::filesystem::create_directories(folder, error);
  const auto png = [&](const char* name, const Canvas& canvas) { return writePng((folder / name).string(), canvas); };
  // && stops at the first failed write. The names and sizes match the table in pictures_test.
  const bool written = png("oravel.png", oravelLogo()) && png("launcher.png", quarrionKeyArt(1600, 900)) &&
                       png("quarrion.png", quarrionEmblem()) &&
                       writeJpeg((folder / "veyport.jpg").string(), veyportKeyArt(1600, 900), 90) &&
                       png("interface-materials-v1.png", interfaceMaterials()) &&
                       png("social-header-v1.png", socialHeader()) &&
                       png("social-materials-v1.png", socialMaterials());
  if (!written) {
    std::fprintf(stderr, "generate_pictures : écriture impossible dans %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
