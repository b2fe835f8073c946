// Moving channels between interleaved image layouts and per-channel planes.
// The packed 4:2:2 layouts differ only in where luma and chroma sit in a pair, so one
// template over a layout-traits struct serves all of them, portable and word-parallel.
#include "retouch_core/dm31_internal.h"

namespace {

using dm31::load32;
using dm31::store32;

// Byte positions within a 4-byte pixel pair: luma of the even and odd pixel, U, V.
struct LayoutYUYV {
  static constexpr int y0 = 0, y1 = 2, u = 1, v = 3;
};
struct LayoutUYVY {
  static constexpr int y0 = 1, y1 = 3, u = 0, v = 2;
};
struct LayoutY1VY0U {
  // The even pixel's luma sits at byte 2, after the odd one, so the two lumas swap places on the
  // way to the plane.
  static constexpr int y0 = 2, y1 = 0, u = 3, v = 1;
};
struct LayoutYYUV {
  static constexpr int y0 = 0, y1 = 1, u = 2, v = 3;
};

// Moves pair k, which is two luma samples and one sample of each chroma plane. A null U means luma
// only, and V is not tested by itself, so a caller that passes U must pass V too. On a store
// without U the chroma bytes in the image stay as they were.
template <class L>
inline void pair_C(uint8_t* img, uint8_t* Y, uint8_t* U, uint8_t* V, int32_t k, bool load) {
  uint8_t* p = img + 4 * int64_t{k};  // a row of 2^29 pairs passes 32 bits
  const int64_t y = 2 * int64_t{k};
  if (load) {
    Y[y] = p[L::y0], Y[y + 1] = p[L::y1];
    if (U) U[k] = p[L::u], V[k] = p[L::v];
  } else {
    p[L::y0] = Y[y], p[L::y1] = Y[y + 1];
    if (U) p[L::u] = U[k], p[L::v] = V[k];
  }
}

// Plain form of the 4:2:2 transfer, one pair at a time. All pitches are in bytes, and the same
// call works in both directions depending on load.
template <class L>
void access422_C(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up, uint8_t* V, int32_t vp,
                 int32_t w, int32_t h, bool load) {
  // An odd last column has no full pair and is left untouched in both directions: w = 7 gives 3
  // pairs, and column 6 is skipped.
  const int32_t pairs = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t k = 0; k < pairs; ++k) pair_C<L>(img, Y, U, V, k, load);
    img += ip, Y += yp;
    // Chroma pointers advance only when present, which keeps pitch arithmetic off null pointers.
    if (U) U += up, V += vp;
  }
}

// Position 0 is the lowest byte of the word. The layout offsets are memory positions, so they
// match these positions when words are loaded in little-endian order.
inline uint32_t byte_of(uint32_t w, int pos) { return (w >> (8 * pos)) & 0xFF; }

// Word-parallel form: kPairs pixel pairs (kPairs 32-bit image words) per step; luma leaves as
// kPairs/2 words, each chroma plane as kPairs/4 words (or bytes for fewer pairs).
template <class L, int kPairs>
void access422_Word(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up, uint8_t* V,
                    int32_t vp, int32_t w, int32_t h, bool load) {
  // As in the plain form, an odd last column is dropped.
  const int32_t pairs = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    int32_t k = 0;
    // kPairs has to be even because luma is packed from two image words at a time, and a multiple
    // of 4 once the chroma is packed as words. The loop stops while fewer than kPairs pairs
    // remain.
    for (; k + kPairs <= pairs; k += kPairs) {
      uint8_t* p = img + 4 * int64_t{k};
      if (load) {
        uint32_t words[kPairs];
        for (int i = 0; i < kPairs; ++i) words[i] = load32(p + 4 * i);
        for (int i = 0; i < kPairs; i += 2) {
          // Two image words yield four luma bytes in pixel order. In the YUYV layout, words
          // 0x40302010 and 0x80706050 give 0x70503010.
          store32(Y + 2 * (int64_t{k} + i), byte_of(words[i], L::y0) | byte_of(words[i], L::y1) << 8 |
                                       byte_of(words[i + 1], L::y0) << 16 | byte_of(words[i + 1], L::y1) << 24);
        }
        if (U) {
          // Chosen at compile time: with two pairs per step there are only two bytes per chroma
          // plane, too few for a word store, which would write past them.
          if constexpr (kPairs >= 4) {
            for (int i = 0; i < kPairs; i += 4) {
              uint32_t uw = 0, vw = 0;
              for (int j = 0; j < 4; ++j) {
                // The chroma of pair i + j lands in byte j, so memory order in the plane follows
                // pair order.
                uw |= byte_of(words[i + j], L::u) << (8 * j);
                vw |= byte_of(words[i + j], L::v) << (8 * j);
              }
              store32(U + k + i, uw);
              store32(V + k + i, vw);
            }
          } else {
            for (int i = 0; i < kPairs; ++i) {
              U[k + i] = static_cast<uint8_t>(byte_of(words[i], L::u));
              V[k + i] = static_cast<uint8_t>(byte_of(words[i], L::v));
            }
          }
        }
      } else {
        for (int i = 0; i < kPairs; i += 2) {
          const uint32_t yw = load32(Y + 2 * (int64_t{k} + i));
          // The image words are read even on a store, because a luma-only store has to put their
          // chroma bytes back.
          uint32_t w0 = load32(p + 4 * i), w1 = load32(p + 4 * i + 4);
          // Without chroma the mask keeps the bytes that are not luma: for YUYV it is 0xFF00FF00.
          // With chroma it is 0, since all four bytes are replaced.
          const uint32_t keep0 = U ? 0u : ~((0xFFu << (8 * L::y0)) | (0xFFu << (8 * L::y1)));
          uint32_t n0 = byte_of(yw, 0) << (8 * L::y0) | byte_of(yw, 1) << (8 * L::y1);
          uint32_t n1 = byte_of(yw, 2) << (8 * L::y0) | byte_of(yw, 3) << (8 * L::y1);
          if (U) {
            // Widening to uint32_t before the shift matters: a byte promoted to int and shifted by
            // 24 could reach the sign bit.
            n0 |= uint32_t{U[k + i]} << (8 * L::u) | uint32_t{V[k + i]} << (8 * L::v);
            n1 |= uint32_t{U[k + i + 1]} << (8 * L::u) | uint32_t{V[k + i + 1]} << (8 * L::v);
          }
          store32(p + 4 * i, (w0 & keep0) | n0);
          store32(p + 4 * i + 4, (w1 & keep0) | n1);
        }
      }
    }
    // Pairs left over after the last full step go through pair_C, so the result does not depend on
    // the step size.
    for (; k < pairs; ++k) pair_C<L>(img, Y, U, V, k, load);
    img += ip, Y += yp;
    if (U) U += up, V += vp;
  }
}

// Splits or joins a plane of chroma pairs. Here n counts pairs, not bytes, and both planes are
// required. The first byte of a pair belongs to U; a caller can handle the opposite order by
// swapping the two plane arguments.
void pair_plane_C(uint8_t* pair, int32_t pp, uint8_t* U, int32_t up, uint8_t* V, int32_t vp, int32_t n, int32_t h,
                  bool load) {
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t k = 0; k < n; ++k) {
      if (load) {
        U[k] = pair[2 * int64_t{k}], V[k] = pair[2 * int64_t{k} + 1];
      } else {
        pair[2 * int64_t{k}] = U[k], pair[2 * int64_t{k} + 1] = V[k];
      }
    }
    pair += pp, U += up, V += vp;
  }
}

// Moves a typed pointer by a byte count, not by elements, so callers must scale pitches by the
// element size themselves.
template <class T>
T* at(T* base, int64_t byteOffset) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + byteOffset);
}

}  // namespace

extern "C" {

void DM31AccessChannel_YC1YC2_C(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                                uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  access422_C<LayoutYUYV>(img, ip, Y, yp, U, up, V, vp, w, h, load != 0);
}
// Each step takes four pairs: 16 image bytes, 8 luma bytes and 4 bytes for each chroma plane.
void DM31AccessChannel_YC1YC2_Arm(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                                  uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  access422_Word<LayoutYUYV, 4>(img, ip, Y, yp, U, up, V, vp, w, h, load != 0);
}
void DM31AccessChannel_YC1YC2(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                              uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  DM31AccessChannel_YC1YC2_Arm(img, ip, Y, yp, U, up, V, vp, w, h, load);
}
void DM31AccessChannel_C1YC2Y_C(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                                uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  access422_C<LayoutUYVY>(img, ip, Y, yp, U, up, V, vp, w, h, load != 0);
}
// Uses two pairs per step, so chroma takes the byte-wise branch of the template while luma is
// still moved as a word.
void DM31AccessChannel_C1YC2Y_Arm(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                                  uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  access422_Word<LayoutUYVY, 2>(img, ip, Y, yp, U, up, V, vp, w, h, load != 0);
}
void DM31AccessChannel_C1YC2Y(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                              uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  DM31AccessChannel_C1YC2Y_Arm(img, ip, Y, yp, U, up, V, vp, w, h, load);
}
// This layout has no word form here; it runs the pair-by-pair loop.
void DM31AccessChannel_Y1VY0U(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up,
                              uint8_t* V, int32_t vp, int32_t w, int32_t h, int32_t load) {
  access422_C<LayoutY1VY0U>(img, ip, Y, yp, U, up, V, vp, w, h, load != 0);
}

// Each 16-byte group holds 8 luma bytes, then 4 bytes of U and 4 of V, for 8 pixels. A null U
// moves luma only and leaves the chroma bytes of the group alone.
void DM31AccessChannel_Y8C44(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, uint8_t* U, int32_t up, uint8_t* V,
                             int32_t vp, int32_t w, int32_t h, int32_t load) {
  // Only whole groups are moved: w = 20 gives 2 groups, and the last 4 columns stay untouched.
  const int32_t groups = w / 8;
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t g = 0; g < groups; ++g) {
      uint8_t* p = img + 16 * int64_t{g};
      const int64_t y = 8 * int64_t{g}, c = 4 * int64_t{g};
      if (load) {
        std::memcpy(Y + y, p, 8);
        if (U) std::memcpy(U + c, p + 8, 4), std::memcpy(V + c, p + 12, 4);
      } else {
        std::memcpy(p, Y + y, 8);
        if (U) std::memcpy(p + 8, U + c, 4), std::memcpy(p + 12, V + c, 4);
      }
    }
    img += ip, Y += yp;
    if (U) U += up, V += vp;
  }
}

// Moves three interleaved samples per pixel to or from three full-size planes. All three planes
// must exist, as none is tested. A combination of image and plane types outside the branches below
// does nothing, and the caller gets no sign of it.
void DM31AccessChannel_YC1C2(uint8_t* img, int32_t ip, uint32_t imageType, uint8_t* Y, int32_t yp, uint8_t* U,
                             int32_t up, uint8_t* V, int32_t vp, uint32_t planeType, int32_t w, int32_t h,
                             int32_t load) {
  uint8_t* planes[3] = {Y, U, V};
  const int32_t pitches[3] = {yp, up, vp};
  if (imageType == 0x10 && planeType == 0x10) {
    for (int32_t r = 0; r < h; ++r) {
      uint8_t* row = img + int64_t{r} * ip;
      for (int c = 0; c < 3; ++c) {
        uint8_t* pl = planes[c] + int64_t{r} * pitches[c];
        for (int32_t x = 0; x < w; ++x) {
          if (load) pl[x] = row[3 * int64_t{x} + c];
          else row[3 * int64_t{x} + c] = pl[x];
        }
      }
    }
  } else if (imageType == 0x2020 && (planeType == 0x20 || planeType == 0x10)) {
    // 16-bit samples (pitches in elements)
    auto* img16 = reinterpret_cast<uint16_t*>(img);
    for (int32_t r = 0; r < h; ++r) {
      // The pitch is added to a 16-bit pointer, so it counts samples; passing a byte pitch would
      // step two rows at a time.
      uint16_t* row = img16 + int64_t{r} * ip;
      for (int c = 0; c < 3; ++c) {
        for (int32_t x = 0; x < w; ++x) {
          uint16_t& s = row[3 * int64_t{x} + c];
          if (planeType == 0x20) {
            // The plane pointer is cast before the pitch is added, for the same reason. In the
            // 8-bit branch below, elements and bytes are the same.
            uint16_t* pl = reinterpret_cast<uint16_t*>(planes[c]) + int64_t{r} * pitches[c];
            // Load scales by 4 and store divides by 4 with rounding, so a sample of 1000 becomes
            // 4000 and returns as 1000.
            if (load) pl[x] = static_cast<uint16_t>(s * 4);
            else s = static_cast<uint16_t>((pl[x] + 2) >> 2);
          } else {
            uint8_t* pl = planes[c] + int64_t{r} * pitches[c];
            // The 8-bit plane keeps fewer bits, so a round trip is not exact: 1000 loads as 16 and
            // is stored back as 1024.
            if (load) pl[x] = static_cast<uint8_t>((s + 32) >> 6);
            else s = static_cast<uint16_t>(pl[x] * 64);
          }
        }
      }
    }
  }
}

void DM31AccessChannel_C1C2_C(uint8_t* pair, int32_t pp, uint8_t* U, int32_t up, uint8_t* V, int32_t vp, int32_t n,
                              int32_t h, int32_t load) {
  pair_plane_C(pair, pp, U, up, V, vp, n, h, load != 0);
}

// Does the work of pair_plane_C four pairs at a time, with masks and shifts on two words. The word
// at p holds pairs 0 and 1, the next one pairs 2 and 3.
void DM31AccessChannel_C1C2_Arm(uint8_t* pair, int32_t pp, uint8_t* U, int32_t up, uint8_t* V, int32_t vp,
                                int32_t n, int32_t h, int32_t load) {
  for (int32_t r = 0; r < h; ++r) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
      uint8_t* p = pair + 2 * int64_t{k};
      if (load) {
        const uint32_t a = load32(p), b = load32(p + 4);
        // Gathers the even bytes of both words. With a = 0x44332211 and b = 0x88776655, U receives
        // 0x77553311.
        store32(U + k, (a & 0xFF) | ((a >> 8) & 0xFF00) | ((b & 0xFF) << 16) | ((b << 8) & 0xFF000000u));
        // Gathers the odd bytes: the same two words give 0x88664422 for V.
        store32(V + k, ((a >> 8) & 0xFF) | ((a >> 16) & 0xFF00) | ((b << 8) & 0xFF0000) | (b & 0xFF000000u));
      } else {
        const uint32_t u = load32(U + k), v = load32(V + k);
        // The reverse of the load: the low halves of u and v interleave into the first word, and
        // the high halves into the second.
        store32(p, (u & 0xFF) | ((v & 0xFF) << 8) | ((u & 0xFF00) << 8) | ((v & 0xFF00) << 16));
        store32(p + 4, ((u >> 16) & 0xFF) | ((v >> 8) & 0xFF00) | ((u >> 8) & 0xFF0000) | (v & 0xFF000000u));
      }
    }
    // The last one to three pairs are moved byte by byte, so no word access reaches past the row.
    for (; k < n; ++k) {
      if (load) U[k] = pair[2 * int64_t{k}], V[k] = pair[2 * int64_t{k} + 1];
      else pair[2 * int64_t{k}] = U[k], pair[2 * int64_t{k} + 1] = V[k];
    }
    pair += pp, U += up, V += vp;
  }
}

void DM31AccessChannel_C1C2(uint8_t* pair, int32_t pp, uint8_t* U, int32_t up, uint8_t* V, int32_t vp, int32_t n,
                            int32_t h, int32_t load) {
  DM31AccessChannel_C1C2_Arm(pair, pp, U, up, V, vp, n, h, load);
}

// Null chroma planes select the luma-only path, so a store rewrites the luma bytes and preserves
// the chroma between them.
void DM31AccessLuminChannel_YUYV_Arm(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                     int32_t load) {
  access422_Word<LayoutYUYV, 4>(img, ip, Y, yp, nullptr, 0, nullptr, 0, w, h, load != 0);
}

// Moves one channel whose samples lie step elements apart, starting at offset. Pitches, step and
// offset all count elements, not bytes. A store touches only the addressed samples and leaves the
// other channels in place.
int32_t DM31AccessChannel(uint8_t* img, int32_t ip, uint8_t* plane, int32_t pp, int32_t w, int32_t h, int32_t step,
                          int32_t offset, uint32_t type, int32_t load) {
  const uint32_t e = dm31::elem_bytes(type);
  // Other element sizes are refused before memory is touched.
  if (e != 1 && e != 2) return DM31_ERR_TYPE;
  // the word path moves whole pixel pairs, so an odd width stays with the generic rule
  if (e == 1 && step == 2 && offset == 0 && (w & 1) == 0 && dm31::aligned4(plane)) {
    DM31AccessLuminChannel_YUYV_Arm(img, ip, plane, pp, w, h, load);
    return 0;
  }
  for (int32_t r = 0; r < h; ++r) {
    if (e == 1) {
      uint8_t* row = img + int64_t{r} * ip;
      uint8_t* pl = plane + int64_t{r} * pp;
      for (int32_t k = 0; k < w; ++k) {
        if (load) pl[k] = row[offset + int64_t{k} * step];
        else row[offset + int64_t{k} * step] = pl[k];
      }
    } else {
      // The factor 2 turns the element pitch into bytes, because at() takes a byte offset.
      uint16_t* row = at(reinterpret_cast<uint16_t*>(img), int64_t{r} * ip * 2);
      uint16_t* pl = at(reinterpret_cast<uint16_t*>(plane), int64_t{r} * pp * 2);
      for (int32_t k = 0; k < w; ++k) {
        if (load) pl[k] = row[offset + int64_t{k} * step];
        else row[offset + int64_t{k} * step] = pl[k];
      }
    }
  }
  return 0;
}

// Inherits the rule of whole 8-pixel groups, so a remainder of up to 7 columns is not moved.
void DM31AccessLuminChannel_Y8C44(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                  int32_t load) {
  DM31AccessChannel_Y8C44(img, ip, Y, yp, nullptr, 0, nullptr, 0, w, h, load);
}
void DM31AccessLuminChannel_Y1VY0U(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                   int32_t load) {
  access422_C<LayoutY1VY0U>(img, ip, Y, yp, nullptr, 0, nullptr, 0, w, h, load != 0);
}
// Both lumas come first in each 4-byte pair here, and the two chroma bytes after them are never
// written.
void DM31AccessLuminChannel_Y2C11(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                  int32_t load) {
  access422_C<LayoutYYUV>(img, ip, Y, yp, nullptr, 0, nullptr, 0, w, h, load != 0);
}

}  // extern "C"

namespace {

// Luma of 8-bit RGB pixels computed on load; on store a luma change is added to all three
// channels so their differences stay (unless one clamps); unchanged luma leaves the pixel.
struct Rgb888 {
  static constexpr int bpp = 3, r = 0, g = 1, b = 2;
};
struct Bgr888 {
  static constexpr int bpp = 3, r = 2, g = 1, b = 0;
};

// The trait F supplies only the byte order and the pixel size, so both orders share one loop. The
// pitches are in bytes.
template <class F>
void luma_rgb888(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h, bool load) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = img + int64_t{y} * ip;
    uint8_t* pl = Y + int64_t{y} * yp;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = row + int64_t{F::bpp} * x;  // 3x passes 32 bits in a row of 2^29 pixels
      // The luma is computed on a store as well, since the change to apply is measured against the
      // pixel's present value.
      const int yy = dm31::luma_of_sum(dm31::luma_sum(p[F::r], p[F::g], p[F::b]));
      if (load) {
        pl[x] = static_cast<uint8_t>(yy);
      } else {
        // The difference lies between -255 and 255, so it needs a signed int.
        const int d = pl[x] - yy;
        if (d == 0) continue;
        // One difference goes to all three bytes, so their order does not matter here. With d = 10
        // the pixel 250, 100, 50 becomes 255, 110, 60, where the first channel has clamped.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(dm31::clamp_u8(p[c] + d));
      }
    }
  }
}

}  // namespace

extern "C" {

void DM31AccessLuminChannel_RGB888(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                   int32_t load) {
  luma_rgb888<Rgb888>(img, ip, Y, yp, w, h, load != 0);
}
void DM31AccessLuminChannel_BGR888(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                   int32_t load) {
  luma_rgb888<Bgr888>(img, ip, Y, yp, w, h, load != 0);
}
void DM31AccessLuminChannel_RGB565(uint8_t* img, int32_t ip, uint8_t* Y, int32_t yp, int32_t w, int32_t h,
                                   int32_t load) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = img + int64_t{y} * ip;
    uint8_t* pl = Y + int64_t{y} * yp;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = row + 2 * int64_t{x};
      // The pixel is built from single bytes, low byte first, so neither the row's alignment nor
      // the host's byte order matters.
      const uint32_t q = p[0] | (uint32_t{p[1]} << 8);
      // The channels are moved to the top of 8 bits with zeros below, so full scale is 248 for red
      // and blue and 252 for green.
      const int r = (q >> 11) << 3, g = ((q >> 5) & 63) << 2, b = (q & 31) << 3;
      const int yy = dm31::luma_of_sum(dm31::luma_sum(r, g, b));
      if (load) {
        pl[x] = static_cast<uint8_t>(yy);
      } else {
        const int d = pl[x] - yy;
        // Skipping unchanged pixels leaves their 16 bits exactly as they were.
        if (d == 0) continue;
        // Clamping at 8 bits comes before the shift, so no channel can spill into the next field.
        // The shift drops low bits: with d = 5, a red of 80 becomes 85 and packs back to 80, while
        // a green of 80 moves to 84.
        const uint32_t nr = dm31::clamp_u8(r + d) >> 3, ng = dm31::clamp_u8(g + d) >> 2,
                       nb = dm31::clamp_u8(b + d) >> 3;
        const uint32_t nq = (nr << 11) | (ng << 5) | nb;
        p[0] = static_cast<uint8_t>(nq), p[1] = static_cast<uint8_t>(nq >> 8);
      }
    }
  }
}

}  // extern "C"
