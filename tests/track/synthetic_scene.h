// Synthetic NV21/NV12 scenes with a face-like square and small hand-made cascades that fire on
// it, for testing detection and tracking logic without trained tables.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "detect/cascade_writer.h"
#include "detect/mem_storage.h"
#include "norvale/qft.h"
#include "track/track_engine.h"
#include "track/track_state.h"

namespace tracktest {

struct Nv {
  int w = 0, h = 0;
  std::vector<uint8_t> y, uv;
  TrackFrame frame(uint32_t fmt = 0x802) {
    TrackFrame f{};
    f.width = w;
    f.height = h;
    f.format = fmt;
    f.pitch[0] = w;
    f.pitch[1] = (w + 1) & ~1;
    f.pitch[2] = (w + 1) & ~1;
    f.plane[0] = y.data();
    f.plane[1] = uv.data();
    f.plane[2] = uv.data();
    return f;
  }
};

// Background Y 100 / U 160 / V 100 (not skin); face of side `side` at (x, y): luma 200 with two
// dark eye blocks and a mouth bar, chroma U 110 / V 150.
inline Nv MakeScene(int w, int h, int fx, int fy, int side, bool face = true, bool pattern = true) {
  Nv s;
  s.w = w;
  s.h = h;
  s.y.assign(static_cast<size_t>(w) * h, 100);
  const int cp = (w + 1) & ~1;
  s.uv.resize(static_cast<size_t>(cp) * ((h + 1) / 2));
  for (size_t i = 0; i < s.uv.size(); i += 2) {
    s.uv[i] = 100;      // NV21: V first
    s.uv[i + 1] = 160;  // U
  }
  if (!face) return s;
  for (int y = fy; y < fy + side && y < h; ++y)
    for (int x = fx; x < fx + side && x < w; ++x) {
      if (x < 0 || y < 0) continue;
      const double u = double(x - fx) / side, v = double(y - fy) / side;
      uint8_t l = 200;
      if (pattern) {
        if (v >= 0.2 && v < 0.4 && ((u >= 0.2 && u < 0.4) || (u >= 0.6 && u < 0.8))) l = 60;
        if (v >= 0.7 && v < 0.8 && u >= 0.3 && u < 0.7) l = 110;
      }
      s.y[static_cast<size_t>(y) * w + x] = l;
      const size_t c = static_cast<size_t>(y / 2) * cp + (x & ~1);
      s.uv[c] = 150;
      s.uv[c + 1] = 110;
    }
  return s;
}

// A frontal cascade whose stages each compare one block pair of the face pattern (bright
// between the eyes versus either eye, cheek below the left eye versus the eye); the engine runs
// all but the last three stages, so the three features repeat.
inline nce::detect::SparseModel FiringModel(int stages) {
  const uint16_t between = 8 | (4 << 5) | (2 << 10), leftEye = 4 | (4 << 5) | (2 << 10),
                 rightEye = 12 | (4 << 5) | (2 << 10), cheek = 4 | (11 << 5) | (2 << 10);
  const uint16_t pairs[3][2] = {{between, leftEye}, {between, rightEye}, {cheek, leftEye}};
  nce::detect::SparseModel m;
  for (int s = 0; s < stages; ++s) {
    nce::detect::SparseStageModel st;
    st.threshold = 0;
    nce::detect::SparseWeak w;
    w.pairCount = 1;
    w.points[0] = pairs[s % 3][0];
    w.points[1] = pairs[s % 3][1];
    w.offset = 7468727;
    w.scale = 115008;
    for (int b = 0; b < 48; ++b) w.lut[b] = b >= 29 ? 30000 : -30000;
    st.weaks.push_back(w);
    m.stages.push_back(st);
  }
  return m;
}

inline nce::detect::SparseModel SilentModel(int stages) {
  nce::detect::SparseModel m = FiringModel(stages);
  for (auto& st : m.stages)
    for (auto& w : st.weaks)
      for (auto& v : w.lut) v = -32767;
  return m;
}

struct Tables {
  nce::detect::MVector<uint32_t> words[6];
  nce::track::TrackCascadeTables view() const {
    nce::track::TrackCascadeTables t{};
    for (int k = 0; k < 6; ++k) {
      t.words[k] = words[k].data();
      t.counts[k] = static_cast<uint32_t>(words[k].size());
    }
    return t;
  }
};

// Frontal fires; small face, yaw and roll never do (mirrors written from their bases).
inline Tables StandInTables() {
  using nce::detect::TableForm;
  Tables t;
  t.words[0] = nce::detect::WriteSparseTable(FiringModel(6), TableForm::kFull);
  const auto silent = SilentModel(3);
  t.words[1] = nce::detect::WriteSparseTable(silent, TableForm::kFull);
  t.words[2] = nce::detect::WriteSparseTable(silent, TableForm::kFull);
  t.words[3] = nce::detect::WriteSparseTable(nce::detect::MirrorSparseModel(silent), TableForm::kMirror);
  t.words[4] = nce::detect::WriteSparseTable(silent, TableForm::kFull);
  t.words[5] = nce::detect::WriteSparseTable(nce::detect::MirrorSparseModel(silent), TableForm::kMirror);
  return t;
}

// A tracker engine on the stand-in tables (a W x H NV21 frame, orientation mode 7, scale 16) with
// a storage for the candidate lists a test builds by hand.
struct StandInEngine {
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  Tables tables = StandInTables();
  TrackTable* t = nullptr;
  TrackEngineState* s = nullptr;
  qfMemStorage* storage = nullptr;

  explicit StandInEngine(int faces = 4, int w = 640, int hgt = 480) {
    TrackFrameInfo info{w, hgt, 0x802, w};
    EXPECT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, faces, tables.view()), 0);
    t = h->table;
    s = h->state;
    storage = fpqf_qfCreateMemStorage(0, nullptr);
  }
  ~StandInEngine() {
    fpqf_qfReleaseMemStorage(&storage, nullptr);
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;
  qfSeq* CandidateSeq() { return fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), storage, nullptr); }
};

}  // namespace tracktest
