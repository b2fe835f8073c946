// Hand-made cascades and synthetic frames for the still detector's tests: a small-face scanner
// that fires on a drawn face pattern, silent pose scanners, always-passing or never-passing Haar
// checks, and frames in every accepted format.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "detect/cascade_writer.h"
#include "detect/still/qfd_state.h"

namespace stilltest {

using nce::detect::HaarModel;
using nce::detect::HaarStageModel;
using nce::detect::HaarWeak;
using nce::detect::MVector;
using nce::detect::SparseModel;
using nce::detect::SparseStageModel;
using nce::detect::SparseWeak;
using nce::detect::TableForm;

// Each stage compares one 4 x 4 block pair of the face pattern: an eye against the bright skin
// between the eyes, beside it, or below it.
inline SparseModel FiringSparse(int stages) {
  const uint16_t between = 8 | (4 << 5) | (2 << 10), leftEye = 4 | (4 << 5) | (2 << 10),
                 rightEye = 12 | (4 << 5) | (2 << 10), cheek = 4 | (11 << 5) | (2 << 10),
                 outerRight = 16 | (4 << 5) | (2 << 10), outerLeft = 0 | (4 << 5) | (2 << 10);
  const uint16_t pairs[5][2] = {
      {between, leftEye}, {between, rightEye}, {outerRight, rightEye}, {outerLeft, leftEye}, {cheek, leftEye}};
  SparseModel m;
  for (int s = 0; s < stages; ++s) {
    SparseStageModel st;
    st.threshold = 0;
    SparseWeak w;
    w.pairCount = 1;
    w.points[0] = pairs[s % 5][0];
    w.points[1] = pairs[s % 5][1];
    w.offset = 7468727;
    w.scale = 115008;
    for (int b = 0; b < 48; ++b) w.lut[b] = b >= 29 ? 30000 : -30000;
    st.weaks.push_back(w);
    m.stages.push_back(st);
  }
  return m;
}

inline SparseModel SilentSparse(int stages) {
  SparseModel m = FiringSparse(stages);
  for (auto& st : m.stages)
    for (auto& w : st.weaks)
      for (auto& v : w.lut) v = -32767;
  return m;
}

// One stage, one kind-0 feature whose every bin holds `lut`: passes every non-flat window (lut > 0)
// or none.
inline HaarModel ConstantHaar(int16_t lut) {
  HaarModel m;
  HaarStageModel st;
  st.threshold = 0;
  HaarWeak w;
  w.kind = 0;
  w.a = {2, 2, 16, 8};
  w.b = {2, 2, 8, 8};
  w.t = -60456980;
  w.scale = 12163;
  for (auto& v : w.lut) v = lut;
  st.weaks.push_back(w);
  m.stages.push_back(st);
  return m;
}

struct Tables {
  MVector<uint32_t> haar[5], sparse[5];
  nce::qfd::StillCascadeTables view() const {
    nce::qfd::StillCascadeTables t{};
    for (int k = 0; k < 5; ++k) {
      t.haar[k] = haar[k].data();
      t.haarWords[k] = static_cast<uint32_t>(haar[k].size());
      t.sparse[k] = sparse[k].data();
      t.sparseWords[k] = static_cast<uint32_t>(sparse[k].size());
    }
    return t;
  }
};

// Small face fires (12 stages, 10 run); the pose scanners never do. The frontal Haar check passes
// every window when haarPasses, else none; the pose Haar checks never pass.
inline Tables MakeTables(bool haarPasses, bool smallFires = true) {
  using nce::detect::MirrorHaarModel;
  using nce::detect::MirrorSparseModel;
  using nce::detect::WriteHaarTable;
  using nce::detect::WriteSparseTable;
  Tables t;
  const HaarModel pass = ConstantHaar(haarPasses ? 1000 : -1000), never = ConstantHaar(-1000);
  t.haar[0] = WriteHaarTable(pass, TableForm::kFull);
  t.haar[1] = WriteHaarTable(never, TableForm::kFull);
  t.haar[2] = WriteHaarTable(MirrorHaarModel(never), TableForm::kMirror);
  t.haar[3] = WriteHaarTable(never, TableForm::kFull);
  t.haar[4] = WriteHaarTable(MirrorHaarModel(never), TableForm::kMirror);
  const SparseModel silent = SilentSparse(14);
  t.sparse[0] = WriteSparseTable(smallFires ? FiringSparse(12) : SilentSparse(12), TableForm::kFull);
  t.sparse[1] = WriteSparseTable(silent, TableForm::kFull);
  t.sparse[2] = WriteSparseTable(MirrorSparseModel(silent), TableForm::kMirror);
  t.sparse[3] = WriteSparseTable(SilentSparse(13), TableForm::kFull);
  t.sparse[4] = WriteSparseTable(MirrorSparseModel(SilentSparse(13)), TableForm::kMirror);
  return t;
}

// Planar luma with U and V planes (full resolution, subsampled per format by Frame below).
struct Scene {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  uint8_t Y(int x, int yy) const { return y[static_cast<size_t>(yy) * w + x]; }
  uint8_t U(int x, int yy) const { return u[static_cast<size_t>(yy) * w + x]; }
  uint8_t V(int x, int yy) const { return v[static_cast<size_t>(yy) * w + x]; }
};

// Background luma 100, U 160 / V 100 (not skin); a face square of `side` at (fx, fy): luma 200
// with two dark eye blocks and a mouth bar, U 110 / V 150 (skin). rot turns the pattern by
// 90 degrees steps (1: the face's top points left ... as OrientCode 2: 90 degrees).
inline Scene MakeScene(int w, int h, int fx, int fy, int side, int orient = 1, bool face = true) {
  Scene s;
  s.w = w;
  s.h = h;
  s.y.assign(static_cast<size_t>(w) * h, 100);
  s.u.assign(static_cast<size_t>(w) * h, 160);
  s.v.assign(static_cast<size_t>(w) * h, 100);
  if (!face) return s;
  for (int yy = fy; yy < fy + side && yy < h; ++yy)
    for (int xx = fx; xx < fx + side && xx < w; ++xx) {
      if (xx < 0 || yy < 0) continue;
      // Window coordinates of the upright pattern for this pixel (the inverse of the rotation).
      int px = xx - fx, py = yy - fy;
      const int W1 = side - 1;
      int ux = px, uy = py;
      if (orient == 2) { ux = W1 - py; uy = px; }        // upright (x, y) at column y, row W-1-x
      else if (orient == 3) { ux = py; uy = W1 - px; }   // at column W-1-y, row x
      else if (orient == 4) { ux = W1 - px; uy = W1 - py; }
      const double a = double(ux) / side, b = double(uy) / side;
      uint8_t l = 200;
      if (b >= 0.2 && b < 0.4 && ((a >= 0.2 && a < 0.4) || (a >= 0.6 && a < 0.8))) l = 60;
      if (b >= 0.7 && b < 0.8 && a >= 0.3 && a < 0.7) l = 110;
      const size_t i = static_cast<size_t>(yy) * w + xx;
      s.y[i] = l;
      s.u[i] = 110;
      s.v[i] = 150;
    }
  return s;
}

// A frame of one format over buffers it owns; pitches may exceed the row (extra bytes 0xEE).
struct Frame {
  std::vector<uint8_t> p0, p1, p2;
  QSVL_OFFSCREEN f{};
};

inline Frame MakeFrame(const Scene& s, uint32_t fmt, int pad = 0) {
  Frame out;
  const int W = s.w, H = s.h;
  out.f.u32PixelArrayFormat = fmt;
  out.f.i32Width = W;
  out.f.i32Height = H;
  auto plane = [](std::vector<uint8_t>& v, int pitch, int rows) { v.assign(static_cast<size_t>(pitch) * rows, 0xEE); };
  switch (fmt) {
    case 0x601: case 0x603: {
      const int ch = fmt == 0x601 ? H / 2 : H;
      const int p = W + pad, cp = W / 2 + pad;
      plane(out.p0, p, H);
      plane(out.p1, cp, ch);
      plane(out.p2, cp, ch);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.p0[static_cast<size_t>(y) * p + x] = s.Y(x, y);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < W / 2; ++x) {
          const int sy = fmt == 0x601 ? 2 * y : y;
          out.p1[static_cast<size_t>(y) * cp + x] = s.U(2 * x, sy);
          out.p2[static_cast<size_t>(y) * cp + x] = s.V(2 * x, sy);
        }
      out.f.pi32Pitch[0] = p;
      out.f.pi32Pitch[1] = out.f.pi32Pitch[2] = cp;
      break;
    }
    case 0x801: case 0x802: case 0x803: {
      const int ch = fmt == 0x803 ? H : H / 2;
      const int p = W + pad, cp = 2 * (W / 2) + pad;
      plane(out.p0, p, H);
      plane(out.p1, cp, ch);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.p0[static_cast<size_t>(y) * p + x] = s.Y(x, y);
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < W / 2; ++x) {
          const int sy = fmt == 0x803 ? y : 2 * y;
          const uint8_t U = s.U(2 * x, sy), V = s.V(2 * x, sy);
          out.p1[static_cast<size_t>(y) * cp + 2 * x] = fmt == 0x802 ? V : U;
          out.p1[static_cast<size_t>(y) * cp + 2 * x + 1] = fmt == 0x802 ? U : V;
        }
      out.f.pi32Pitch[0] = p;
      out.f.pi32Pitch[1] = cp;
      break;
    }
    case 0x501: {
      const int p = 2 * W + pad;
      plane(out.p0, p, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          uint8_t* row = &out.p0[static_cast<size_t>(y) * p];
          row[2 * x] = s.Y(x, y);
          if (x / 2 >= W / 2) continue;  // an odd row's last luma has no pair
          row[4 * (x / 2) + 1] = s.U(x & ~1, y);
          row[4 * (x / 2) + 3] = s.V(x & ~1, y);
        }
      out.f.pi32Pitch[0] = p;
      break;
    }
    case 0x201: {
      const int p = 3 * W + pad;
      plane(out.p0, p, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int Y = s.Y(x, y), U = s.U(x, y) - 128, V = s.V(x, y) - 128;
          auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
          uint8_t* px = &out.p0[static_cast<size_t>(y) * p + 3 * x];
          px[0] = c(Y + (1814 * U >> 10));
          px[1] = c(Y - ((352 * U + 731 * V) >> 10));
          px[2] = c(Y + (1436 * V >> 10));
        }
      out.f.pi32Pitch[0] = p;
      break;
    }
    default: break;
  }
  out.f.ppu8Plane[0] = out.p0.empty() ? nullptr : out.p0.data();
  out.f.ppu8Plane[1] = out.p1.empty() ? nullptr : out.p1.data();
  out.f.ppu8Plane[2] = out.p2.empty() ? nullptr : out.p2.data();
  return out;
}

// A detector over hand-made tables, released with the fixture.
struct Detector {
  FDHandle* h = nullptr;
  int32_t rc = -1;
  Detector(const Tables& t, int32_t orientMode, int32_t scaleParam, int32_t maxFaces) {
    rc = nce::qfd::CreateStillDetector(nullptr, &h, orientMode, scaleParam, maxFaces, t.view());
  }
  ~Detector() { QFD_UninitialFaceEngine(nullptr, h); }
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;
};

// A detector whose call state (storage, sequences, zoomed size, a mask that passes every pixel)
// is set up by hand.
struct CallStateFixture : ::testing::Test {
  Tables t = MakeTables(true);
  Detector d{t, 8, 30, 4};
  FDState* s = nullptr;
  FDFaceList* list = nullptr;
  void SetUp() override {
    ASSERT_EQ(d.rc, 0);
    s = d.h->pState;
    list = d.h->pFaceList;
    s->storage = fpqf_qfCreateMemStorage(0, nullptr);
    s->hits = Seq();
    s->setAside = Seq();
    s->foundFaces = Seq();
    for (auto& c : s->candidates) c = Seq();
    s->zw = 400;
    s->zh = 300;
    s->mask->width = 200;
    s->mask->height = 150;
    std::memset(s->mask->data, 1, static_cast<size_t>(s->mask->rowBytes) * 150);
    s->orientation = 1;
    s->zoom = 1.0f;
  }
  qfSeq* Seq() { return fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(FDCandidate), s->storage, nullptr); }
};

struct Result {
  std::vector<QVL_RECT> rects;
  std::vector<int32_t> codes;
  FaceDetectResult r{};
  explicit Result(int n) : rects(static_cast<size_t>(n)), codes(static_cast<size_t>(n)) {
    r = {rects.data(), -7, codes.data()};
  }
};

}  // namespace stilltest
