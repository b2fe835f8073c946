/*
 * Packs full-resolution Y, U and V planes into packed, planar or semi-planar buffers and reads
 * single samples back, so tests can compare pictures without knowing the layout. The constructor
 * fills p_ and describes it in img_; the sample readers repeat its byte positions, so a layout
 * change has to be made in both. The free functions make source pictures, cut views out of a frame
 * and run one complete warp on an image in place.
 */
#include "frames.h"

#include <algorithm>

#include "reshape/knt_internal.h"
#include "tools/imageio/image_io.h"

namespace knt_test {

Frame::Frame(uint32_t f, const Yuv& s) : fmt_(f), w_(s.w), h_(s.h) {
  // Chroma sizes round up, so an odd last column or row still has a sample: width 5 gives cw = 3.
  const int w = s.w, h = s.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  img_.u32PixelArrayFormat = f;
  img_.i32Width = w;
  img_.i32Height = h;
  // Only x is clamped: at width 5 the last pair asks for column 5 and gets column 4 again. Callers
  // keep y in range.
  auto at = [&](const std::vector<uint8_t>& p, int x, int y) { return p[static_cast<size_t>(y) * w + std::min(x, w - 1)]; };
  switch (f) {
    case 0x501:
    case 0x506: {
      const int row = 4 * cw;  // whole pixel pairs, also for the odd widths the driver refuses
      p_[0].resize(static_cast<size_t>(row) * h);
      for (int y = 0; y < h; ++y)
        for (int k = 0; 2 * k < w; ++k) {
          uint8_t* o = &p_[0][static_cast<size_t>(y) * row + 4 * k];
          // A pair takes its chroma from its left pixel, with no averaging.
          const uint8_t y0 = at(s.y, 2 * k, y), y1 = at(s.y, 2 * k + 1, y), u = at(s.u, 2 * k, y), v = at(s.v, 2 * k, y);
          if (f == 0x501) { o[0] = y0; o[1] = u; o[2] = y1; o[3] = v; }
          else { o[0] = y1; o[1] = v; o[2] = y0; o[3] = u; }
        }
      img_.pi32Pitch[0] = row;
      break;
    }
    case 0x601: case 0x605: case 0x603: {
      const int rows = f == 0x603 ? h : ch;
      p_[0] = s.y;
      p_[1].resize(static_cast<size_t>(cw) * rows);
      p_[2].resize(static_cast<size_t>(cw) * rows);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cw; ++c) {
          // Half-height layouts sample the even rows, which stay in range for odd heights: h = 5
          // gives rows 0, 2 and 4.
          const int y = f == 0x603 ? r : 2 * r;
          // 0x605 differs from 0x601 only in plane order: V is in plane 1 and U in plane 2.
          p_[1][static_cast<size_t>(r) * cw + c] = at(f == 0x605 ? s.v : s.u, 2 * c, y);
          p_[2][static_cast<size_t>(r) * cw + c] = at(f == 0x605 ? s.u : s.v, 2 * c, y);
        }
      img_.pi32Pitch[0] = w;
      img_.pi32Pitch[1] = img_.pi32Pitch[2] = cw;
      break;
    }
    default: {  // 0x801, 0x802, 0x803
      const int rows = f == 0x803 ? h : ch;
      p_[0] = s.y;
      p_[1].resize(static_cast<size_t>(2 * cw) * rows);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cw; ++c) {
          const int y = f == 0x803 ? r : std::min(2 * r, h - 1);
          const uint8_t u = at(s.u, 2 * c, y), v = at(s.v, 2 * c, y);
          p_[1][static_cast<size_t>(r) * 2 * cw + 2 * c] = f == 0x802 ? v : u;
          p_[1][static_cast<size_t>(r) * 2 * cw + 2 * c + 1] = f == 0x802 ? u : v;
        }
      img_.pi32Pitch[0] = w;
      // At odd widths the interleaved pitch exceeds the luma pitch: width 5 gives 6.
      img_.pi32Pitch[1] = 2 * cw;
      break;
    }
  }
  // Pointers are taken last because resizing or assigning p_ can move its buffers. Planes the
  // layout doesn't use are null.
  for (int i = 0; i < 3; ++i) img_.ppu8Plane[i] = p_[i].empty() ? nullptr : p_[i].data();
}

uint8_t Frame::luma(int x, int y) const {
  if (fmt_ == 0x501) return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 2 * x];
  // Luma of a 0x506 pair is stored right pixel first: x = 0 reads byte 2 and x = 1 reads byte 0.
  if (fmt_ == 0x506) return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 2 * x + ((x & 1) ? -2 : 2)];
  return p_[0][static_cast<size_t>(y) * w_ + x];
}

// Gives rows of exactly w_ bytes whatever the pitch, so frames of different layouts compare
// directly.
std::vector<uint8_t> Frame::luma_plane() const {
  std::vector<uint8_t> out(static_cast<size_t>(w_) * h_);
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x) out[static_cast<size_t>(y) * w_ + x] = luma(x, y);
  return out;
}

// Both pixels of a pair share a sample, hence x / 2; half-height layouts also share it between two
// rows, hence y / 2. In 0x501, x = 5 reads byte 4 * 2 + 1 = 9 of its row.
uint8_t Frame::u(int x, int y) const {
  const int cw = (w_ + 1) / 2;
  switch (fmt_) {
    case 0x501: return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 4 * (x / 2) + 1];
    case 0x506: return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 4 * (x / 2) + 3];
    case 0x601: return p_[1][static_cast<size_t>(y / 2) * cw + x / 2];
    case 0x605: return p_[2][static_cast<size_t>(y / 2) * cw + x / 2];
    case 0x603: return p_[1][static_cast<size_t>(y) * cw + x / 2];
    case 0x801: return p_[1][static_cast<size_t>(y / 2) * 2 * cw + 2 * (x / 2)];
    case 0x802: return p_[1][static_cast<size_t>(y / 2) * 2 * cw + 2 * (x / 2) + 1];
    default: return p_[1][static_cast<size_t>(y) * 2 * cw + 2 * (x / 2)];
  }
}

// Same addressing as u() with the U and V positions exchanged.
uint8_t Frame::v(int x, int y) const {
  const int cw = (w_ + 1) / 2;
  switch (fmt_) {
    case 0x501: return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 4 * (x / 2) + 3];
    case 0x506: return p_[0][static_cast<size_t>(y) * img_.pi32Pitch[0] + 4 * (x / 2) + 1];
    case 0x601: return p_[2][static_cast<size_t>(y / 2) * cw + x / 2];
    case 0x605: return p_[1][static_cast<size_t>(y / 2) * cw + x / 2];
    case 0x603: return p_[2][static_cast<size_t>(y) * cw + x / 2];
    case 0x801: return p_[1][static_cast<size_t>(y / 2) * 2 * cw + 2 * (x / 2) + 1];
    case 0x802: return p_[1][static_cast<size_t>(y / 2) * 2 * cw + 2 * (x / 2)];
    default: return p_[1][static_cast<size_t>(y) * 2 * cw + 2 * (x / 2) + 1];
  }
}

// Unused planes are empty and add nothing. The filler pixel of odd packed widths is included, so a
// change there shows as well.
std::vector<uint8_t> Frame::bytes() const {
  std::vector<uint8_t> out;
  for (const auto& p : p_) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// All three planes are full size; chroma is reduced only when a Frame is built.
Yuv constant_yuv(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  Yuv s;
  s.w = w;
  s.h = h;
  s.y.assign(static_cast<size_t>(w) * h, y);
  s.u.assign(static_cast<size_t>(w) * h, u);
  s.v.assign(static_cast<size_t>(w) * h, v);
  return s;
}

Yuv pattern_yuv(int w, int h) {
  Yuv s = constant_yuv(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // The ramp wraps at 256 and alternate 5 x 7 cells are XORed with 0x55: at (5, 0) the ramp is
      // 35 and the result 118.
      s.y[i] = static_cast<uint8_t>(((x * 7 + y * 3) & 0xff) ^ (((x / 5 + y / 7) & 1) ? 0x55 : 0));
      // U rises from left to right and V from top to bottom, both within 64..191, so chroma moved
      // along either axis shows.
      s.u[i] = static_cast<uint8_t>(64 + (x * 128) / w);
      s.v[i] = static_cast<uint8_t>(64 + (y * 128) / h);
    }
  return s;
}

bool photo_yuv(const std::string& path, Yuv* out) {
  nce::imageio::RgbImage im;
  std::string err;
  // On failure *out is left as it was and the error text is dropped.
  if (!nce::imageio::read_image(path, &im, &err)) return false;
  *out = constant_yuv(im.width, im.height, 0, 0, 0);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      const uint8_t* p = im.pixel(x, y);
      const size_t i = static_cast<size_t>(y) * im.width + x;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &out->y[i], &out->u[i], &out->v[i]);
    }
  return true;
}

// Measured on the 512 x 512 photo (viewer's left first).
const QVL_POINT kAstronaut16[16] = {
    {192, 100}, {191, 92},  {211, 90},  {211, 101}, {236, 104}, {238, 92},  {262, 94},  {258, 104},
    {204, 141}, {223, 138}, {244, 140}, {223, 152}, {185, 130}, {268, 130}, {225, 177}, {223, 127},
};

// Returns the code of KNT_Init if that fails, otherwise the code of KNT_Transform.
int32_t run_knt(QSVL_OFFSCREEN* img, int64_t mode, int64_t quality, int64_t a, int64_t b, const QVL_POINT* pts,
                int64_t count, int64_t orient, MHandle mem) {
  KntContext* h = nullptr;
  int32_t rc = KNT_Init(mem, mode, quality, &h);
  if (rc != 0) return rc;
  KNT_INTENSITY lv{a, b};
  KNT_SetIntensity(h, &lv);
  // The face rectangle is the whole image; the points say where the face is.
  QVL_RECT rect{0, 0, img->i32Width, img->i32Height};
  // Describes one face, so count is that face's number of points. The struct holds addresses of
  // locals and is valid only during this call.
  KNT_FACEINFO faces{&rect, &orient, 1, const_cast<QVL_POINT*>(pts), count};
  rc = KNT_Transform(h, img, &faces, img);
  // Runs whatever KNT_Transform returned, so a failed warp still releases the context.
  KNT_UnInit(h);
  return rc;
}

// The view borrows the frame's buffers, so the frame must outlive it and writes through the view
// change the frame. Right and bottom are exclusive: {10, 20, 50, 80} gives 40 x 60.
QSVL_OFFSCREEN view_of(QSVL_OFFSCREEN* frame, const QVL_RECT& r) {
  QSVL_OFFSCREEN v{};
  kntFillOffscnData(&v, frame, r.left, r.top, nce::reshape::knt_bpp(frame->u32PixelArrayFormat));
  v.u32PixelArrayFormat = frame->u32PixelArrayFormat;
  v.i32Width = r.right - r.left;
  v.i32Height = r.bottom - r.top;
  return v;
}

}  // namespace knt_test
