// The framework in a host's pool: what the pool held before does not reach a result, a pool that
// runs short in the middle of a stream of photos leaves the context answering the next photo as a
// fresh context does, and a capture short of any amount of room gives every byte back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/photo_frames.h"
#include "engine_test_util.h"
#include "norvale/mmem.h"
#include "norvale/qvl.h"

namespace {

using photo_frames::Nv21;

constexpr uint32_t kCapture = 0x100101;

struct Result {
  int32_t reset = 0, process = 0;
  int64_t faces = 0;
  std::vector<uint8_t> bytes;  // luma, then chroma
  std::vector<uint8_t> mask;   // the all-faces mask, row by row
};

bool operator==(const Result& a, const Result& b) {
  return a.reset == b.reset && a.process == b.process && a.faces == b.faces && a.bytes == b.bytes &&
         a.mask == b.mask;
}

// Reset (host faces and outlines when given) and processing with every feature on, in place on a
// copy of the photo.
Result Beautify(QVL_HANDLE h, const Nv21& photo, uint32_t model, const QVL_FACERECT* faces = nullptr,
                const OutlineRef* outlines = nullptr) {
  Result r;
  Nv21 out = photo;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  QVL_PARAM param{};
  QVL_FACERECT info{};
  r.reset = QVL_ResetFaceInImage(h, &out.f, faces, outlines, &param, &info, model);
  r.faces = info.lFaceNum;
  for (uint8_t* status : {param.eSkinSoften.status, param.eSkinBright.status, param.eFoundation.status,
                          param.eNoseHighlight.status, param.eEyeEnlargment.status, param.eSmileDefine.status,
                          param.eCheekLift.status, param.eSlenderFace.status})
    QVL_Set_Status(status, QVL_STATUS_ENABLE, -1);
  r.process = QVL_Process(h, &out.f, &param, nullptr, &out.f, nullptr, nullptr);
  r.bytes = out.y;
  r.bytes.insert(r.bytes.end(), out.vu.begin(), out.vu.end());
  QvlMaskView mv{};
  if (QVL_GetSkinMask(h, -1, &mv) == 0 && mv.pData)
    for (int64_t y = 0; y < mv.rcValid.bottom; ++y)
      r.mask.insert(r.mask.end(), mv.pData + y * mv.lPitch, mv.pData + y * mv.lPitch + mv.rcValid.right);
  return r;
}

// Two portraits side by side (astronaut left, Grace Hopper right) and the astronaut alone.
struct Photos {
  Photos() {
    const photo_frames::RgbImage astronaut = photo_frames::TestPhoto("astronaut.png");
    const photo_frames::RgbImage grace = photo_frames::TestPhoto("grace_hopper.jpg");
    photo_frames::RgbImage pair;
    pair.width = 480, pair.height = 240;
    pair.rgb.assign(480 * 240 * 3, 90);
    const photo_frames::RgbImage a = photo_frames::Stretch(astronaut, 240, 240), g = photo_frames::Stretch(grace, 240, 240);
    for (int y = 0; y < 240; ++y) {
      std::memcpy(pair.rgb.data() + static_cast<size_t>(y) * 480 * 3, a.pixel(0, y), 240 * 3);
      std::memcpy(pair.rgb.data() + (static_cast<size_t>(y) * 480 + 240) * 3, g.pixel(0, y), 240 * 3);
    }
    two = photo_frames::ToNv21(pair);
    one = photo_frames::ToNv21(photo_frames::CentredSquare(astronaut, 320, 240));
    turned = photo_frames::ToNv21(photo_frames::CentredSquare(grace, 240, 320));
  }
  Nv21 two, one, turned;
};

// Host faces at the given corners, each with a 16-point outline of its box.
struct HostFaces {
  explicit HostFaces(std::initializer_list<QVL_POINT> corners) {
    static constexpr QVL_POINT kFace[16] = {{40, 32}, {38, 24}, {50, 22}, {52, 34}, {72, 34}, {74, 22},
                                            {86, 24}, {88, 32}, {50, 60}, {62, 56}, {74, 60}, {62, 66},
                                            {32, 48}, {96, 48}, {62, 80}, {62, 46}};
    points.reserve(corners.size());
    for (const QVL_POINT& c : corners) {
      faces.rcFace[faces.lFaceNum++] = QVL_RECT{c.x, c.y, c.x + 128, c.y + 100};
      std::vector<QVL_POINT> p;
      for (const QVL_POINT& q : kFace) p.push_back(QVL_POINT{c.x + q.x, c.y + q.y});
      points.push_back(p);
    }
    for (std::vector<QVL_POINT>& p : points) refs.push_back(OutlineRef{p.data(), 16});
  }
  QVL_FACERECT faces{};
  std::vector<std::vector<QVL_POINT>> points;
  std::vector<OutlineRef> refs;
};

// The same stream through a context in a pool first filled with `fill`.
std::vector<Result> StreamInPool(uint8_t fill, uint32_t model, const std::vector<const Nv21*>& photos,
                                 const HostFaces* host) {
  std::vector<uint8_t> buf(size_t(96) << 20, fill);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  std::vector<Result> out;
  QVL_HANDLE h = nullptr;
  EXPECT_EQ(QVL_Create(pool, nullptr, &h), 0);
  for (const Nv21* p : photos)
    out.push_back(Beautify(h, *p, model, host ? &host->faces : nullptr, host ? host->refs.data() : nullptr));
  QVL_Release(h);
  MMemMgrDestroy(pool);
  return out;
}

// Blocks a pool hands out are not cleared: a result that read one before writing it would change
// with the bytes the pool held before.
TEST(PoolMemory, WhatThePoolHeldBeforeDoesNotChangeAResult) {
  const Photos photos;
  const std::vector<const Nv21*> stream = {&photos.one, &photos.one, &photos.turned, &photos.one, &photos.two};
  const HostFaces host({{40, 40}});
  for (uint32_t model : {kCapture, 0x111380u, 0x10302u, 0x110000u, 0x101380u})
    for (const HostFaces* faces : {static_cast<const HostFaces*>(nullptr), &host}) {
      const std::vector<Result> zero = StreamInPool(0x00, model, stream, faces);
      const std::vector<Result> ones = StreamInPool(0xFF, model, stream, faces);
      const std::vector<Result> mixed = StreamInPool(0x5A, model, stream, faces);
      for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_TRUE(zero[i] == ones[i] && zero[i] == mixed[i])
            << "mode word " << std::hex << model << std::dec << (faces ? ", host faces" : "") << ", photo " << i;
      }
      EXPECT_GT(zero[0].faces, 0) << std::hex << model;
    }
}

// A context that serves photo after photo, with two, one, no and three faces, found or handed in,
// and a pool that runs short on some of them: every photo with enough room comes out as from a
// fresh context, and the released context leaves the pool whole.
TEST(PoolMemory, PhotosAfterFaceSetsOfOtherSizesAndAShortPoolAnswerAsAFreshContext) {
  const Photos photos;
  const HostFaces none({}), first({{40, 40}}), pair({{40, 40}, {280, 40}}), three({{40, 40}, {280, 40}, {150, 130}});
  struct Step {
    const Nv21* photo;
    const HostFaces* host;  // null: the detector's faces
    uint64_t room;          // free bytes left in the pool for this photo (0: all)
  };
  const Step steps[] = {{&photos.two, &three, 0},      {&photos.one, &first, 0},        {&photos.two, &none, 0},
                        {&photos.two, &pair, 0},       {&photos.one, nullptr, 0},       {&photos.two, nullptr, 0},
                        {&photos.two, &three, 200000}, {&photos.two, &pair, 0},         {&photos.one, nullptr, 300000},
                        {&photos.one, nullptr, 0},     {&photos.two, nullptr, 1500000}, {&photos.two, nullptr, 0},
                        {&photos.turned, nullptr, 0},  {&photos.two, &three, 0}};
  for (uint32_t model : {kCapture, 0x100100u, 0x101101u, 0x1u}) {
    std::vector<uint8_t> buf(size_t(160) << 20, 0xA5);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    const uint64_t empty = GetMaxAllocMemSize(pool);
    QVL_HANDLE h = nullptr;
    ASSERT_EQ(QVL_Create(pool, nullptr, &h), 0);
    for (size_t s = 0; s < std::size(steps); ++s) {
      const Step& st = steps[s];
      const QVL_FACERECT* faces = st.host ? &st.host->faces : nullptr;
      const OutlineRef* outlines = st.host && !st.host->refs.empty() ? st.host->refs.data() : nullptr;
      if (st.room) {
        void* hog = MMemAlloc(pool, GetMaxAllocMemSize(pool) - st.room);
        ASSERT_NE(hog, nullptr);
        const Result r = Beautify(h, *st.photo, model, faces, outlines);
        MMemFree(pool, hog);
        EXPECT_TRUE(r.process == 0 || r.process == QVL_ERR_NO_MEMORY) << r.process;
        continue;
      }
      QVL_HANDLE fresh = nullptr;
      ASSERT_EQ(QVL_Create(nullptr, nullptr, &fresh), 0);
      const Result want = Beautify(fresh, *st.photo, model, faces, outlines);
      QVL_Release(fresh);
      EXPECT_TRUE(Beautify(h, *st.photo, model, faces, outlines) == want)
          << "mode word " << std::hex << model << std::dec << ", photo " << s;
    }
    QVL_Release(h);
    EXPECT_EQ(GetMaxAllocMemSize(pool), empty) << std::hex << model;
  }
}

// A capture in a pool of every size from nothing up past what it needs: a context it cannot make
// answers -201, every call gives every byte back at release, and the same context with room again
// gives the whole result.
TEST(PoolMemory, ACaptureShortOfAnyRoomGivesEveryByteBackAndTheNextCaptureIsWhole) {
  const Photos photos;
  std::vector<uint8_t> buf(size_t(64) << 20, 0x33);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  const uint64_t empty = GetMaxAllocMemSize(pool);
  Result whole;
  {
    QVL_HANDLE h = nullptr;
    ASSERT_EQ(QVL_Create(pool, nullptr, &h), 0);
    whole = Beautify(h, photos.one, kCapture);
    QVL_Release(h);
  }
  ASSERT_EQ(whole.faces, 1);
  std::vector<uint64_t> rooms;
  for (uint64_t r = 0; r < 65536; r += 128) rooms.push_back(r);
  for (uint64_t r = 65536; r < (uint64_t{40} << 20); r += r / 16) rooms.push_back(r);
  int created = 0;
  for (uint64_t room : rooms) {
    void* hog = MMemAlloc(pool, empty - room - 32);
    ASSERT_NE(hog, nullptr);
    QVL_HANDLE h = nullptr;
    const int32_t rc = QVL_Create(pool, nullptr, &h);
    if (rc != 0) {
      EXPECT_EQ(rc, QVL_ERR_NO_MEMORY) << "room " << room;
      EXPECT_EQ(h, nullptr);
      MMemFree(pool, hog);
      EXPECT_EQ(GetMaxAllocMemSize(pool), empty) << "room " << room;
      continue;
    }
    ++created;
    const Result r = Beautify(h, photos.one, kCapture);
    EXPECT_TRUE(r.process == 0 || r.process == QVL_ERR_NO_MEMORY) << "room " << room << ": " << r.process;
    MMemFree(pool, hog);
    EXPECT_TRUE(Beautify(h, photos.one, kCapture) == whole) << "room " << room;
    QVL_Release(h);
    EXPECT_EQ(GetMaxAllocMemSize(pool), empty) << "room " << room;
  }
  EXPECT_GT(created, 0);
}

}  // namespace
