// The exported handles called in the orders a host may use: a refused call between two good
// ones, frames of another size in between, faces coming and going, releases of null and
// twice through the handle pointer. A handle's later answers must be a fresh handle's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/photo_frames.h"
#include "norvale/knt.h"
#include "norvale/qdm.h"
#include "norvale/qeg.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"
#include "norvale/qft.h"
#include "norvale/qse.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The photo is loaded on the first call and kept for the whole run, so the returned reference
// stays valid and frames of one size are built from the same pixels.
const nce::imageio::RgbImage& astronaut() {
  static const nce::imageio::RgbImage im = photo_frames::TestPhoto("astronaut.png");
  return im;
}

// With face false each colour byte becomes 120, which keeps the frame's size and layout but leaves
// a flat grey picture with nothing to detect.
photo_frames::Nv21 nv21(int w, int h, bool face = true) {
  nce::imageio::RgbImage im = photo_frames::CentredSquare(astronaut(), w, h);
  if (!face) std::fill(im.rgb.begin(), im.rgb.end(), uint8_t{120});
  return photo_frames::ToNv21(im);
}

// The face box of a centred portrait frame, as the still detector sees it.
QVL_RECT face_of(const photo_frames::Nv21& f) {
  // Uses a handle of its own, so finding the box leaves no state in the handles a test compares.
  FDHandle* h = nullptr;
  EXPECT_EQ(QFD_InitialFaceEngine(nullptr, &h, 1, 16, 4), QFD_OK);
  QVL_RECT rects[4]{};
  int32_t codes[4]{};
  FaceDetectResult r{rects, 0, codes};
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, h, &f.f, &r, nullptr, nullptr), QFD_OK);
  EXPECT_EQ(QFD_UninitialFaceEngine(nullptr, h), QFD_OK);
  // An ASSERT can't be used in a function that returns a value. If no face is found the failure is
  // recorded and the caller goes on with a zeroed box.
  EXPECT_GE(r.i32Count, 1);
  return rects[0];
}

// ---- still detector

struct FdOut {
  int32_t rc, count;
  std::vector<int32_t> words;
};

FdOut detect(FDHandle* h, const QSVL_OFFSCREEN* f) {
  QVL_RECT rects[4]{};
  int32_t codes[4]{};
  FaceDetectResult r{rects, 0, codes};
  // Braced initialisers are evaluated from left to right, so the detector has filled r before
  // r.i32Count is read. Moving the count ahead of the call would record 0.
  FdOut o{QFD_StillImageFaceDetection(nullptr, h, f, &r, nullptr, nullptr), r.i32Count, {}};
  // All four slots are kept, five words each and 20 in total, whatever the count says. The arrays
  // start at zero, so a stray write past the count also shows up in the comparison.
  for (int i = 0; i < 4; ++i) o.words.insert(o.words.end(), {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, codes[i]});
  return o;
}

// The expected answer comes from a handle used once. The second handle first meets a zero width, a
// null frame and a good 200 x 200 frame, so anything those leave behind appears as a difference on
// frame a.
TEST(HandleOrders, StillDetectorAnswersAsFreshAfterRefusalsAndOtherSizes) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(200, 200);
  FDHandle* fresh = nullptr;
  ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &fresh, 1, 16, 4), QFD_OK);
  const FdOut want = detect(fresh, &a.f);
  // A face is required here, because two handles that both found nothing would agree without
  // proving anything.
  ASSERT_EQ(want.count, 1);
  EXPECT_EQ(QFD_UninitialFaceEngine(nullptr, fresh), QFD_OK);

  FDHandle* h = nullptr;
  ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &h, 1, 16, 4), QFD_OK);
  photo_frames::Nv21 bad = a;
  bad.f.i32Width = 0;
  EXPECT_NE(detect(h, &bad.f).rc, QFD_OK);
  EXPECT_NE(detect(h, nullptr).rc, QFD_OK);
  EXPECT_EQ(detect(h, &b.f).rc, QFD_OK);
  const FdOut got = detect(h, &a.f);
  EXPECT_EQ(got.rc, want.rc);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.words, want.words);
  EXPECT_EQ(QFD_UninitialFaceEngine(nullptr, h), QFD_OK);
  QFD_UninitialFaceEngine(nullptr, nullptr);
}

// ---- tracker

struct FtOut {
  int32_t rc, count, orientation;
  std::vector<int32_t> words;
};

// The record r is the one given to QFT_InitialFaceEngine and is reused from frame to frame. The
// call fills it first; the count, the orientation and then that many boxes are copied out, so a
// later frame can't alter an earlier result.
FtOut track(TrackEngineHandle* h, FaceTrackResult* r, const QSVL_OFFSCREEN* f, int32_t orient = 1) {
  FtOut o{QFT_FaceFeatureDetect(nullptr, h, f, r, orient, nullptr, nullptr, nullptr, nullptr), r->count, r->orientation, {}};
  for (int i = 0; i < r->count; ++i) o.words.insert(o.words.end(), {r->rects[i].left, r->rects[i].top, r->rects[i].right, r->rects[i].bottom});
  return o;
}

void expect_same(const FtOut& a, const FtOut& b, const std::string& what) {
  EXPECT_EQ(a.rc, b.rc) << what;
  EXPECT_EQ(a.count, b.count) << what;
  EXPECT_EQ(a.orientation, b.orientation) << what;
  EXPECT_EQ(a.words, b.words) << what;
}

// Two engines step through one sequence. Before each frame, one of them is also offered a frame of
// another size and a frame without luma; both must be refused and leave its next answer equal to
// the undisturbed engine's.
TEST(HandleOrders, TrackerRefusesOtherFramesWithoutLosingItsTrack) {
  const photo_frames::Nv21 a = nv21(320, 240), grey = nv21(320, 240, false), other = nv21(240, 176);
  // Ties a handle to the record it was opened with. The destructor releases the handle, so an
  // Engine should be constructed in place: a copy would hold the same handle and release it again.
  struct Engine {
    TrackEngineHandle* h = nullptr;
    FaceTrackResult r{};
    explicit Engine(const QSVL_OFFSCREEN& f) { EXPECT_EQ(QFT_InitialFaceEngine(nullptr, &f, &r, &h, 9, 16, 4), QFT_OK); }
    ~Engine() {
      // The handle and the boxes are passed by address, so the second release sees whatever the
      // first left in them and must still answer QFT_OK.
      QFT_UninitialFaceEngine(nullptr, &h, &r.rects);
      EXPECT_EQ(QFT_UninitialFaceEngine(nullptr, &h, &r.rects), QFT_OK);  // twice through the pointer
    }
  };
  Engine fresh(a.f), e(a.f);
  // Grey frames at positions 0 and 3 make the sequence start without a face, gain one, lose it and
  // gain it again.
  const std::vector<const photo_frames::Nv21*> seq = {&grey, &a, &a, &grey, &a, &a};
  for (size_t k = 0; k < seq.size(); ++k) {
    const FtOut want = track(fresh.h, &fresh.r, &seq[k]->f);
    EXPECT_NE(track(e.h, &e.r, &other.f).rc, QFT_OK);
    // Only the luma pointer is spoilt. The size still matches the engine's, so this refusal can't
    // be owed to the size check that the other frame meets.
    photo_frames::Nv21 bad = *seq[k];
    bad.f.ppu8Plane[0] = nullptr;
    EXPECT_NE(track(e.h, &e.r, &bad.f).rc, QFT_OK);
    expect_same(track(e.h, &e.r, &seq[k]->f), want, "frame " + std::to_string(k));
  }
}

TEST(HandleOrders, TrackerSettersAtAndPastTheirEndsBeforeTheFirstFrame) {
  const photo_frames::Nv21 a = nv21(320, 240);
  // Each value gets a new handle, so no setting carries over to the next. The cast in the first
  // setter turns -1 into 4294967295, which makes it the far upper end there.
  for (int32_t v : {-1, 0, 1, 10, 11, 1000}) {
    TrackEngineHandle* h = nullptr;
    FaceTrackResult r{};
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &a.f, &r, &h, 9, 16, 4), QFT_OK);
    QFT_SetFaceOutPriority(h, static_cast<uint32_t>(v));
    QFT_SetTrackingFrameNumber(h, v);
    QFT_TuneRectangleStability(h, v);
    QFT_TrackingFaceLevel(h, v);
    QMFPQF_SetFaceOutNumber(h, v);
    // How many faces are found may vary with the settings, so the loop asks just for a good code
    // and no more than 4 faces.
    for (int k = 0; k < 3; ++k) {
      const FtOut o = track(h, &r, &a.f);
      EXPECT_EQ(o.rc, QFT_OK) << v;
      EXPECT_LE(o.count, 4) << v;
    }
    QFT_EnableFaceTracking(h, 0);
    // The record still holds the count of the last tracked frame, so the call has to write 0 into
    // it when tracking is off, not leave it alone.
    EXPECT_EQ(track(h, &r, &a.f).count, 0) << v;
    QFT_EnableFaceTracking(h, 1);
    EXPECT_EQ(track(h, &r, &a.f).rc, QFT_OK) << v;
    QFT_UninitialFaceEngine(nullptr, &h, &r.rects);
  }
}

// ---- skin extractor

struct Vmskd {
  // Presents a frame as a VmskdImage without copying pixels: the planes point into f, which has to
  // outlive this object. Fields not set here stay zero.
  VmskdImage img{};
  explicit Vmskd(const photo_frames::Nv21& f) {
    img.format = VMSKD_FMT_YUV420VU;
    img.width = f.f.i32Width;
    img.height = f.f.i32Height;
    img.plane[0] = f.f.ppu8Plane[0];
    img.plane[1] = f.f.ppu8Plane[1];
    img.pitch[0] = f.f.pi32Pitch[0];
    img.pitch[1] = f.f.pi32Pitch[1];
  }
};

struct MaskOut {
  int32_t rc;
  Bytes bytes;
  std::vector<int32_t> geometry;
};

// Each call starts with an empty mask record, so the extractor supplies the buffer. The mask is
// copied into MaskOut before returning, since that buffer belongs to the handle and a later call
// may reuse it.
MaskOut extract(QseHandle* h, const photo_frames::Nv21& f, QVL_RECT* face, int64_t n, bool video) {
  const Vmskd v(f);
  int64_t roll = 0;
  VmskdFaceList faces{face, &roll, nullptr, n};
  VmskdMask m{};
  MaskOut o{video ? QSE_Video_SkinExtract(h, &v.img, &faces, &m) : QSE_Image_SkinExtract(h, &v.img, &faces, &m), {}, {}};
  // Copies width bytes from each row and steps by pitch, so padding at the row ends never enters
  // the comparison.
  if (o.rc == VMSKD_OK && m.data)
    for (int y = 0; y < m.height; ++y) o.bytes.insert(o.bytes.end(), m.data + int64_t{y} * m.pitch, m.data + int64_t{y} * m.pitch + m.width);
  o.geometry = {m.width, m.height, m.left, m.top, m.right, m.bottom};
  return o;
}

void expect_same(const MaskOut& a, const MaskOut& b, const std::string& what) {
  EXPECT_EQ(a.rc, b.rc) << what;
  EXPECT_EQ(a.geometry, b.geometry) << what;
  EXPECT_TRUE(a.bytes == b.bytes) << what << ": mask differs";
}

TEST(HandleOrders, SkinExtractorAfterRefusalsAndOtherSizes) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(240, 176);
  QVL_RECT fa = face_of(a), fb = face_of(b);
  for (bool video : {false, true}) {
    QseHandle *fresh = nullptr, *h = nullptr;
    ASSERT_EQ(QSE_Create(nullptr, &fresh), VMSKD_OK);
    ASSERT_EQ(QSE_Create(nullptr, &h), VMSKD_OK);
    // The fresh handle sees a, a, none, a; the other b and refusals in between.
    const std::vector<int64_t> counts = {1, 1, 0, 1};
    for (size_t k = 0; k < counts.size(); ++k) {
      const MaskOut want = extract(fresh, a, &fa, counts[k], video);
      // The array behind fa holds one rectangle, so a count of 21 has to be refused before the
      // faces are read.
      EXPECT_NE(extract(h, a, &fa, 21, video).rc, VMSKD_OK);
      photo_frames::Nv21 noChroma = a;
      noChroma.f.ppu8Plane[1] = noChroma.f.ppu8Plane[2] = nullptr;
      EXPECT_NE(extract(h, noChroma, &fa, 1, video).rc, VMSKD_OK);
      // A video answer can depend on the frames before it, so a good frame of another size would
      // change the history being compared. In video form just the refusals, which must leave no
      // trace, come in between.
      if (!video) extract(h, b, &fb, 1, video);
      expect_same(extract(h, a, &fa, counts[k], video), want,
                  std::string(video ? "video" : "still") + " call " + std::to_string(k));
    }
    QSE_Release(fresh);
    QSE_Release(h);
  }
  QSE_Release(nullptr);
}

// A host keeps one mask record for a stream: after the first call it holds the handle's own
// buffer. Handed back with a frame of another size, or other faces, that buffer is sized afresh
// as for a record without one, in every form.
TEST(HandleOrders, SkinExtractorSizesItsOwnBufferAfreshWhenTheRecordComesBack) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(400, 304);
  QVL_RECT fa = face_of(a), fb = face_of(b);
  // The box from b, drawn in by 10 on each side and so 20 narrower and 20 lower. Paired with frame
  // a it gives other faces at an unchanged frame size.
  QVL_RECT small_b{fb.left + 10, fb.top + 10, fb.right - 10, fb.bottom - 10};
  enum Form { kImage, kVideo, kAllImage, kAllVideo };
  // Sends one frame through the chosen form with the caller's own mask record, which is what lets
  // a record come back. The two AllSkin forms take no face list, so for them the step with small_b
  // is just frame a again.
  auto run = [](QseHandle* h, Form form, const photo_frames::Nv21& f, QVL_RECT* face, VmskdMask* m) {
    const Vmskd v(f);
    VmskdFaceList faces{face, nullptr, nullptr, 1};
    switch (form) {
      case kImage: return QSE_Image_SkinExtract(h, &v.img, &faces, m);
      case kVideo: return QSE_Video_SkinExtract(h, &v.img, &faces, m);
      case kAllImage: return QSE_Image_AllSkinExtract(h, &v.img, m);
      default: return QSE_Video_AllSkinExtract(h, &v.img, m);
    }
  };
  struct Step {
    const photo_frames::Nv21* frame;
    QVL_RECT* face;
  };
  for (Form form : {kImage, kVideo, kAllImage, kAllVideo}) {
    for (const Step& second : {Step{&b, &fb}, Step{&a, &small_b}}) {
      QseHandle *h = nullptr, *fresh = nullptr;
      ASSERT_EQ(QSE_Create(nullptr, &h), VMSKD_OK);
      ASSERT_EQ(QSE_Create(nullptr, &fresh), VMSKD_OK);
      VmskdMask kept{};
      ASSERT_EQ(run(h, form, a, &fa, &kept), VMSKD_OK) << form;
      // The video forms may carry state between frames, so the fresh handle is shown frame a as
      // well, with a throwaway record. The two handles then differ only in the record passed next.
      if (form == kVideo || form == kAllVideo) {
        VmskdMask m{};
        run(fresh, form, a, &fa, &m);  // the same history
      }
      VmskdMask m{};
      const int32_t want = run(fresh, form, *second.frame, second.face, &m);
      // kept still carries the size and buffer of the first call, while m began empty. Equal sizes
      // afterwards show that the old size did not limit the new mask.
      const int32_t got = run(h, form, *second.frame, second.face, &kept);
      EXPECT_EQ(got, want) << "form " << form;
      EXPECT_EQ(kept.width, m.width) << "form " << form;
      EXPECT_EQ(kept.height, m.height) << "form " << form;
      // The sizes are compared before the release because kept refers to a buffer owned by h.
      QSE_Release(h);
      QSE_Release(fresh);
    }
  }
}

// ---- skin contexts

QDM_IMG qdm_of(const photo_frames::Nv21& f) {
  QDM_IMG q{};
  q.i32Width = f.f.i32Width;
  q.i32Height = f.f.i32Height;
  q.u32FormatIndex = QDM_IDX_YUV420VU;
  q.pi32Pitch[0] = f.f.pi32Pitch[0];
  q.pi32Pitch[1] = f.f.pi32Pitch[1];
  q.ppu8Plane[0] = f.f.ppu8Plane[0];
  q.ppu8Plane[1] = f.f.ppu8Plane[1];
  return q;
}

struct SoftOut {
  int64_t reset, detect;
  int32_t soften;
  Bytes y, vu;
};

// Runs one frame in the order the context needs: the faces are set, the mask is detected from
// them, then the softening uses that mask. All three codes are kept, so a difference can be placed
// at its stage.
SoftOut soften(QdmSkinCtx* c, const photo_frames::Nv21& f, QVL_RECT* face, int64_t n) {
  // The copy supplies buffers of the right size, and its view is then pointed at them so that the
  // source planes aren't written. It starts with the source's pixels, so a call that writes
  // nothing returns the input unchanged.
  photo_frames::Nv21 out = f;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  const QDM_IMG src = qdm_of(f);
  QDM_IMG dst = qdm_of(out);
  QdmFaces faces{face, nullptr, nullptr, n, 0};
  SoftOut o{};
  o.reset = QDM_ResetFacesInImage(c, &src, &faces);
  o.detect = QDM_SkinMaskDetect(c, 0, &src, nullptr);
  o.soften = QDM_SkinSoften(c, &src, &dst);
  o.y = out.y;
  o.vu = out.vu;
  return o;
}

void expect_same(const SoftOut& a, const SoftOut& b, const std::string& what) {
  EXPECT_EQ(a.reset, b.reset) << what;
  EXPECT_EQ(a.detect, b.detect) << what;
  EXPECT_EQ(a.soften, b.soften) << what;
  EXPECT_TRUE(a.y == b.y) << what << ": luma differs";
  EXPECT_TRUE(a.vu == b.vu) << what << ": chroma differs";
}

TEST(HandleOrders, SkinContextAfterRefusalsOtherSizesAndFacesComingAndGoing) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(240, 176);
  QVL_RECT fa = face_of(a), fb = face_of(b);
  for (uint64_t flags : {uint64_t{0}, uint64_t{QDM_FLAG_VIDEO}, uint64_t{QDM_FLAG_VIDEO | QDM_FLAG_MATTING}}) {
    QdmSkinCtx *fresh = nullptr, *c = nullptr;
    ASSERT_EQ(QDM_Init(nullptr, flags, &fresh), 0);
    ASSERT_EQ(QDM_Init(nullptr, flags, &c), 0);
    for (QdmSkinCtx* x : {fresh, c}) {
      QDM_SetSoftenLevel(x, 80);
      QDM_SetSkinWhiteLevel(x, 50);
    }
    // The face is present twice, absent once and back for two frames, so a mask or face kept from
    // earlier has a chance to show.
    const std::vector<int64_t> counts = {1, 1, 0, 1, 1};
    for (size_t k = 0; k < counts.size(); ++k) {
      const SoftOut want = soften(fresh, a, &fa, counts[k]);
      // Another frame size is tried without the video flag alone; with it, the extra frame would
      // become part of the history that the next answer may build on.
      if (!(flags & QDM_FLAG_VIDEO)) soften(c, b, &fb, 1);
      // Claims 1000 faces over an array of one, so the refusal must come from the count, before a
      // second rectangle is read.
      QdmFaces bad{&fa, nullptr, nullptr, 1000, 0};
      const QDM_IMG src = qdm_of(a);
      EXPECT_NE(QDM_ResetFacesInImage(c, &src, &bad), 0);
      expect_same(soften(c, a, &fa, counts[k]), want, "flags " + std::to_string(flags) + " frame " + std::to_string(k));
    }
    QDM_UnInit(fresh);
    QDM_UnInit(c);
  }
  QDM_UnInit(nullptr);
}

TEST(HandleOrders, SkinContextLevelsPastTheirEndsBeforeTheFirstFrame) {
  const photo_frames::Nv21 a = nv21(320, 240);
  QVL_RECT fa = face_of(a);
  // The largest value is 2 to the 40th, whose low 32 bits are zero: cut to 32 bits it would look
  // like level 0. No result is checked below; the calls have to return for each value.
  for (int64_t v : {int64_t{-2}, int64_t{-1}, int64_t{0}, int64_t{100}, int64_t{101}, int64_t{1} << 40}) {
    QdmSkinCtx* c = nullptr;
    ASSERT_EQ(QDM_Init(nullptr, QDM_FLAG_VIDEO, &c), 0);
    QDM_SetSoftenModel(c, v);
    QDM_SetSoftenLevel(c, v);
    QDM_SetSkinWhiteLevel(c, v);
    QDM_SetSkinBlackLevel(c, v);
    QDM_SetSkinComplexionLevel(c, v, v);
    QDM_SetSkinRuddyLevel(c, v);
    QDM_SetSkinBronzerLevel(c, v);
    QDM_SetSkinMendLevel(c, v);
    QDM_SetReflectorLevel(c, v);
    photo_frames::Nv21 out = a;
    out.f.ppu8Plane[0] = out.y.data();
    out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
    const QDM_IMG src = qdm_of(a);
    QDM_IMG dst = qdm_of(out);
    QdmFaces faces{&fa, nullptr, nullptr, 1, 0};
    QDM_ResetFacesInImage(c, &src, &faces);
    QDM_SkinMaskDetect(c, 0, &src, nullptr);
    QDM_SkinSoften(c, &src, &dst);
    QDM_SkinComplexion(c, &src, &dst);
    QDM_SkinMend(c, &src, &dst);
    QDM_ReflectorEffect(c, &src, &dst);
    QDM_UnInit(c);
  }
}

// ---- preview softener

Bytes qeg(QegSoftener* s, const photo_frames::Nv21& f, int32_t* rc, uint32_t level = 80) {
  photo_frames::Nv21 out = f;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  QEGSoftenParams p{50, 0, level, 0, 0, 0};
  *rc = QEG_SkinSoften(s, &f.f, &out.f, nullptr, &p, 0);
  Bytes b = out.y;
  b.insert(b.end(), out.vu.begin(), out.vu.end());
  return b;
}

TEST(HandleOrders, PreviewSoftenerAfterRefusalsAndOtherSizes) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(400, 304);
  QegSoftener* fresh = QEG_SkinSoften_Init(nullptr);
  QegSoftener* s = QEG_SkinSoften_Init(nullptr);
  ASSERT_TRUE(fresh && s);
  for (int k = 0; k < 4; ++k) {
    int32_t rcWant = -9, rc = -9;
    const Bytes want = qeg(fresh, a, &rcWant);
    photo_frames::Nv21 bad = a;
    // Just the height in the view changes; the buffers are still those of the 320 x 240 frame.
    bad.f.i32Height = 3;
    int32_t rcBad = 0;
    qeg(s, bad, &rcBad);
    EXPECT_NE(rcBad, 0);
    QEGSoftenParams p{50, 0, 80, 2, 0, 0};
    EXPECT_NE(QEG_SkinSoften(s, &a.f, nullptr, nullptr, &p, 0), 0);
    const Bytes got = qeg(s, a, &rc);
    EXPECT_EQ(rc, rcWant) << k;
    EXPECT_TRUE(got == want) << "frame " << k;
  }
  // Another size between frames, then the first again: as a fresh softener's first frame.
  int32_t rc = -9;
  qeg(s, b, &rc);
  EXPECT_EQ(rc, 0);
  // A new softener is needed as the standard, because the earlier one has already seen four frames
  // and s is expected to start over after the change of size.
  QegSoftener* fresh2 = QEG_SkinSoften_Init(nullptr);
  const Bytes want = qeg(fresh2, a, &rc);
  EXPECT_TRUE(qeg(s, a, &rc) == want) << "after another size";
  EXPECT_EQ(QEG_SkinSoften_UnInit(fresh), 0);
  EXPECT_EQ(QEG_SkinSoften_UnInit(fresh2), 0);
  EXPECT_EQ(QEG_SkinSoften_UnInit(s), 0);
  // Null is answered with a non-zero code here, so a host can't read 0 as the result of every
  // release.
  EXPECT_NE(QEG_SkinSoften_UnInit(nullptr), 0);
}

// ---- feature points and reshaping

struct KntOut {
  int32_t rc;
  Bytes y, vu;
};

// Takes the face by value because the info record points at it for the length of the call. The
// point total is faces times 16, so zero faces also means zero points although the pointer is set.
// There is a single orientation entry, so faces must not exceed 1.
KntOut reshape(KntContext* c, const photo_frames::Nv21& f, QVL_RECT face, std::vector<QVL_POINT>& pts, int64_t faces) {
  photo_frames::Nv21 out = f;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  int64_t orient = 1;
  KNT_FACEINFO info{&face, &orient, faces, pts.data(), faces * static_cast<int64_t>(pts.size())};
  // The order of the initialisers matters: the transform runs first, and out.y and out.vu are
  // copied after it has written them.
  KntOut o{KNT_Transform(c, &f.f, &info, &out.f), out.y, out.vu};
  return o;
}

std::vector<QVL_POINT> points_of(const photo_frames::Nv21& f, QVL_RECT face) {
  std::vector<QVL_POINT> pts(16);
  QMFB_FACEFEATURE ff{face, 1, pts.data(), 8};
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &f.f, &ff, nullptr, nullptr), QMFB_OK);
  return pts;
}

TEST(HandleOrders, ReshapeAfterRefusalsOtherSizesAndNoFaces) {
  const photo_frames::Nv21 a = nv21(320, 240), b = nv21(400, 304);
  const QVL_RECT fa = face_of(a), fb = face_of(b);
  // Both contexts are given the same point vectors, so the comparison relies on the transform
  // leaving them as they were.
  std::vector<QVL_POINT> pa = points_of(a, fa), pb = points_of(b, fb);
  for (int64_t mode : {0, 1, 2}) {
    KntContext *fresh = nullptr, *c = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, mode, 2, &fresh), KNT_OK);
    ASSERT_EQ(KNT_Init(nullptr, mode, 2, &c), KNT_OK);
    // The setter writes the clamped levels back into the record, so it is filled again before each
    // further use.
    KNT_INTENSITY in{70, 70};
    KNT_SetIntensity(fresh, &in);
    in = {70, 70};
    KNT_SetIntensity(c, &in);
    const KntOut want = reshape(fresh, a, fa, pa, 1);
    ASSERT_EQ(want.rc, KNT_OK) << mode;
    // If the transform left the luma alone, two equal outputs would say nothing about the
    // context's state.
    ASSERT_FALSE(want.y == a.y) << "mode " << mode << " changed nothing";
    // Neither result is checked here: a larger frame and a frame without faces are run just for
    // the state they might leave in c.
    reshape(c, b, fb, pb, 1);
    reshape(c, a, fa, pa, 0);
    photo_frames::Nv21 bad = a;
    // A pitch of 2 can't hold a row of 320 pixels, so the view contradicts itself.
    bad.f.pi32Pitch[0] = 2;
    EXPECT_NE(reshape(c, bad, fa, pa, 1).rc, KNT_OK);
    in = {-5, 1000};  // clamped to 0 and 100, then set back
    KNT_SetIntensity(c, &in);
    EXPECT_EQ(in.lLevelA, 0);
    EXPECT_EQ(in.lLevelB, 100);
    in = {70, 70};
    // The levels 0 and 100 are still in force at this point; without setting 70 again the final
    // comparison would differ for that reason alone.
    KNT_SetIntensity(c, &in);
    const KntOut got = reshape(c, a, fa, pa, 1);
    EXPECT_EQ(got.rc, want.rc) << mode;
    EXPECT_TRUE(got.y == want.y) << "mode " << mode << ": luma differs";
    EXPECT_TRUE(got.vu == want.vu) << "mode " << mode << ": chroma differs";
    KNT_UnInit(fresh);
    KNT_UnInit(c);
  }
}

}  // namespace
