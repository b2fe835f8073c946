// Row runner of the sparse cascades: every window of a row, and lists that skip windows and cross
// rows, against the one-window runner (result and confidence, from every start stage), on random
// cascades with extreme offsets and scales and on the compiled-in tables; the vector twin against
// the portable kernel on odd runs ending at a guard page; packs that end before a stage whose
// scales leave their 32-bit form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "detect/cascade_writer.h"
#include "detect/integral.h"
#include "detect/sparse_row_runner.h"
#include "models/cascades.h"
#include "common/page_buffer.h"

namespace {

using nce::detect::MVector;
using nce::detect::SparseModel;
using nce::detect::SparseStageModel;
using nce::detect::SparseWeak;

constexpr int kWin = 20;

// A level image of W x H and its block-mean images in one block, with their 16-bit integral and
// squared sums; the block can move into a buffer that ends at a guard page.
struct Level {
  int W, H, rb;
  qfMemManager* arena = fpqf_qfCreateMemManager(8 << 20, nullptr);
  qfImage* sum = nullptr;
  qfImage* sq = nullptr;
  qfImage* levels[4] = {};
  Level(const std::vector<uint8_t>& g, int w, int h) : W(w), H(h), rb((w + 3) & ~3) {
    sum = fpqf_qfCreateImage({1024, H + 3}, QF_DEPTH_16S, 1, arena);
    sq = fpqf_qfCreateImage({1024, H + 3}, QF_DEPTH_32S, 1, arena);
    auto* block = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * rb * H), arena));
    std::memset(block, 0, static_cast<size_t>(4 * rb * H));
    for (int L = 0; L < 4; ++L) levels[L] = fpqf_qfCreateImageHeader({W, H}, QF_DEPTH_8U, 1, block + L * rb * H, arena);
    for (int y = 0; y < H; ++y) std::memcpy(levels[0]->data + y * rb, &g[static_cast<size_t>(y) * W], W);
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(levels[0]->data, rb, reinterpret_cast<uint16_t*>(sum->data),
                                                  sum->rowBytes, reinterpret_cast<uint32_t*>(sq->data), sq->rowBytes,
                                                  {W, H});
    for (uint32_t L = 1; L < 4; ++L) fpqf_ComputeimgpyramidbasedonIntegral(levels[L], sum, W, H, L, 0, 0);
  }
  ~Level() { fpqf_qfDestroyMemManager(&arena); }
  uint8_t* block() const { return levels[0]->data; }
  int32_t blockBytes() const { return 4 * rb * H; }
};

std::vector<uint8_t> RandomGrey(std::mt19937& rng, int W, int H) {
  std::vector<uint8_t> g(static_cast<size_t>(W) * H);
  // Smooth patches with noise, so that windows reach the later stages now and then.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      g[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(((x / 7 + y / 5) * 37 + rng() % 48) & 255);
  return g;
}

// Random stages with every pair count, and offsets and scales out to the ends of their range.
SparseModel RandomModel(std::mt19937& rng, int stages) {
  const int32_t offsets[] = {INT32_MIN, -51000000, -1, 0, 16383, 16384, 5327010, INT32_MAX};
  // The largest scales put their last quotients in bin 48, which the pack's table repeats.
  const int32_t scales[] = {0, 1, -1, 175483, -175483, 2053461, -2053461, (1 << 25) - 1, -(1 << 25) + 1, 100000000,
                            -100000000};
  SparseModel m;
  for (int s = 0; s < stages; ++s) {
    SparseStageModel st;
    for (int j = 0; j < 4 + s * 3; ++j) {
      SparseWeak w;
      w.pairCount = 1 + static_cast<int>(rng() % 4);
      for (int p = 0; p < 2 * w.pairCount; ++p) {
        const int L = static_cast<int>(rng() % 4), span = kWin - (1 << L) + 1;
        w.points[p] = static_cast<uint16_t>(qfSparsePoint(rng() % span, rng() % span, static_cast<uint32_t>(L)));
      }
      const bool extreme = rng() % 4 == 0;
      w.offset = extreme ? offsets[rng() % 8] : 234419 + static_cast<int32_t>(rng() % 6000000);
      w.scale = extreme ? scales[rng() % 11] : 21635 + static_cast<int32_t>(rng() % 2000000);
      for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 1500);
      st.weaks.push_back(w);
    }
    st.threshold = -static_cast<int32_t>(rng() % 3000) * static_cast<int32_t>(st.weaks.size());
    m.stages.push_back(std::move(st));
  }
  return m;
}

struct Loaded {
  MVector<uint32_t> words;
  qfSparseCascade* c = nullptr;
  explicit Loaded(const SparseModel& m) : words(nce::detect::WriteSparseTable(m, nce::detect::TableForm::kFull)) {
    c = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, words.data(), static_cast<uint32_t>(words.size()), 5);
  }
  Loaded(const uint32_t* t, uint32_t n) { c = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, t, n, 5); }
  ~Loaded() { ReleaseSparseCascade(c, nullptr, 0, nullptr); }
};

struct Pack {
  qfSparseRowPack* p;
  explicit Pack(const qfSparseCascade* c) : p(qfCreateSparseRowPack(nullptr, c)) {}
  ~Pack() { qfReleaseSparseRowPack(p, nullptr); }
};

std::vector<std::pair<const char*, qfSparseRowRunFn>> Kernels() {
  std::vector<std::pair<const char*, qfSparseRowRunFn>> k = {{"portable", qfSparseRowRun_C}};
  if (qfSparseRowRunner()) k.push_back({"twin", qfSparseRowRunner()});
  return k;
}

struct Outcome {
  std::vector<int32_t> result, conf;
};

// The one-window runner's result and confidence for every window of row y from x0 on, with stages
// [start, count).
Outcome OneWindowRow(qfSparseCascade* c, int o, int start, int count, int x0, int y, const std::vector<uint32_t>& inv) {
  const int32_t saved = c->stageCount;
  c->stageCount = count;
  Outcome r{std::vector<int32_t>(inv.size()), std::vector<int32_t>(inv.size())};
  for (size_t i = 0; i < inv.size(); ++i) {
    const qfSparseInvEntry e{y * 1024 + x0 + static_cast<int32_t>(i), static_cast<int32_t>(inv[i])};
    r.result[i] = runSparseClassifier_32shift(c, &e, o, &r.conf[i], start);
  }
  c->stageCount = saved;
  return r;
}

// The windows x0, x0 + 1, ... of row y with their inverse deviations.
std::vector<qfSparseInvEntry> RowWindows(int x0, int y, const uint32_t* inv, int n) {
  std::vector<qfSparseInvEntry> e(n);
  for (int i = 0; i < n; ++i) e[i] = {y * 1024 + x0 + i, static_cast<int32_t>(inv[i])};
  return e;
}

// A row kernel's results, and its margins as the runner's confidences; its pass bits, given
// with the results and alone, must tell the results of 1.
Outcome KernelRow(qfSparseRowRunFn run, const qfSparseRowPack* p, int o, int start, int count,
                  const std::vector<qfSparseInvEntry>& windows, int n) {
  Outcome r{std::vector<int32_t>(n, 99), std::vector<int32_t>(n, -99)};
  std::vector<uint64_t> with((n + 63) / 64, ~0ull), alone((n + 63) / 64, ~0ull);
  run(p, o - 1, start, count, windows.data(), n, r.result.data(), r.conf.data(), with.data());
  run(p, o - 1, start, count, windows.data(), n, nullptr, nullptr, alone.data());
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    const bool pass = r.result[i] == 1;
    wrong += (((with[i / 64] >> (i % 64)) & 1) != pass) + (((alone[i / 64] >> (i % 64)) & 1) != pass);
  }
  for (int i = n; i < 64 * static_cast<int>(with.size()); ++i)
    wrong += ((with[i / 64] >> (i % 64)) & 1) + ((alone[i / 64] >> (i % 64)) & 1);
  EXPECT_EQ(wrong, 0) << "pass bits, stages " << start << ".." << count << " n " << n;
  for (int32_t& c : r.conf) c = count > start ? c / (count - start) : 0;
  return r;
}

// Inverse deviations of a row: the windows' own, values at the ends of the u32 range, any u32, or
// any below 2^29 (the three products the twin forms by size).
std::vector<uint32_t> RowInverses(qfSparseCascade* c, int x0, int y, int n, int pattern, std::mt19937& rng) {
  std::vector<qfSparseInvEntry> e(n);
  for (int i = 0; i < n; ++i) e[i] = {y * 1024 + x0 + i, 0};
  fpqf_ComputeSparseInvVar_32shift(c, 4, e.data(), n);
  const uint32_t extremes[] = {0, 1, 16383, 16384, 1u << 28, (1u << 29) + 7, 0x80000001u, 0xFFFFFFFFu};
  std::vector<uint32_t> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = pattern == 0   ? static_cast<uint32_t>(e[i].inverse)
           : pattern == 1 ? extremes[rng() % 8]
           : pattern == 2 ? static_cast<uint32_t>(rng())
                          : static_cast<uint32_t>(rng()) >> 3;
  return v;
}

TEST(SparseRowRunner, EveryWindowOfARowGetsTheOneWindowResult) {
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    Loaded L(RandomModel(rng, 4));
    ASSERT_NE(L.c, nullptr);
    const int W = 61 + round, H = 27;
    Level lv(RandomGrey(rng, W, H), W, H);
    ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
    qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
    Pack pk(L.c);
    ASSERT_NE(pk.p, nullptr);
    ASSERT_EQ(pk.p->stageCount, 4);
    for (int o = 1; o <= 4; ++o)
      for (int y = 0; y + kWin <= H; y += 3)
        for (int pattern = 0; pattern < 4; ++pattern) {
          // Runs of every length from odd starts, up to the whole row.
          const int x0 = (y + pattern) % 5, n = W - kWin + 1 - x0 - (round % 3);
          const std::vector<uint32_t> inv = RowInverses(L.c, x0, y, n, pattern, rng);
          const std::vector<qfSparseInvEntry> windows = RowWindows(x0, y, inv.data(), n);
          for (int start = 0; start <= 3; ++start)
            for (int count = start; count <= 4; ++count) {
              const Outcome want = OneWindowRow(L.c, o, start, count, x0, y, inv);
              for (const auto& [name, run] : Kernels())
                for (int len : {n, 1, 15, 16, 17, 31, 33}) {
                  if (len > n) continue;
                  const Outcome got = KernelRow(run, pk.p, o, start, count, windows, len);
                  for (int i = 0; i < len; ++i) {
                    ASSERT_EQ(got.result[i], want.result[i])
                        << name << " round " << round << " o " << o << " y " << y << " x " << x0 + i << " stages "
                        << start << ".." << count << " pattern " << pattern << " len " << len;
                    ASSERT_EQ(got.conf[i], want.conf[i]) << name << " round " << round << " x " << x0 + i;
                  }
                }
            }
        }
  }
}

// Every kernel's results and confidences for a list of windows (of a five-stage cascade) against
// the one-window runner, in every orientation and for several stage ranges.
void ExpectListGivesTheOneWindowResults(qfSparseCascade* c, const qfSparseRowPack* p,
                                        const std::vector<qfSparseInvEntry>& list, const std::string& tag) {
  const int n = static_cast<int>(list.size());
  for (int o = 1; o <= 4; ++o)
    for (const auto& [start, count] : {std::pair{0, 5}, std::pair{0, 2}, std::pair{2, 5}, std::pair{3, 3}}) {
      const int32_t saved = c->stageCount;
      c->stageCount = count;
      Outcome want{std::vector<int32_t>(n), std::vector<int32_t>(n)};
      for (int i = 0; i < n; ++i) want.result[i] = runSparseClassifier_32shift(c, &list[i], o, &want.conf[i], start);
      c->stageCount = saved;
      for (const auto& [name, run] : Kernels()) {
        const Outcome got = KernelRow(run, p, o, start, count, list, n);
        ASSERT_EQ(got.result, want.result) << name << " " << tag << " o " << o << " stages " << start << ".." << count;
        ASSERT_EQ(got.conf, want.conf) << name << " " << tag << " o " << o;
      }
    }
}

// Some deviations of every size the twin forms its products by.
void MixInverses(qfSparseCascade* c, std::vector<qfSparseInvEntry>* list, std::mt19937& rng) {
  fpqf_ComputeSparseInvVar_32shift(c, 4, list->data(), static_cast<int32_t>(list->size()));
  for (auto& e : *list)
    if (rng() % 5 == 0) e.inverse = static_cast<int32_t>(static_cast<uint32_t>(rng()) >> (rng() % 12));
}

// The cascade bound to the level, or null when it is missing or the binding fails.
const qfSparseCascade* Bind(qfSparseCascade* c, Level& lv) {
  if (!c || qfInitialSparseCascade_32shift(c, nullptr, lv.sq, lv.sum, lv.levels) != QF_CASCADE_OK) return nullptr;
  qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
  return c;
}

// A random five-stage cascade bound to a random level of W x H, with its pack (null when
// anything failed).
struct Bound {
  Loaded L;
  Level lv;
  Pack pk;
  Bound(std::mt19937& rng, int W, int H) : L(RandomModel(rng, 5)), lv(RandomGrey(rng, W, H), W, H), pk(Bind(L.c, lv)) {}
};

// Lists as the scan hands them over: every window, the columns of a 1.5-pixel step, random
// subsets, and clusters whose gaps lie about the twin's 64 columns of a vector, over many rows
// (longer than the twin's chunks); results and confidences from the one-window runner.
TEST(SparseRowRunner, SparseListsAcrossRowsGetTheOneWindowResults) {
  std::mt19937 rng(11);
  const int W = 150, H = 44;
  for (int round = 0; round < 4; ++round) {
    Bound b(rng, W, H);
    ASSERT_NE(b.pk.p, nullptr);
    for (int pattern = 0; pattern < 5; ++pattern) {
      std::vector<qfSparseInvEntry> list;
      for (int y = 0; y + kWin <= H; ++y)
        for (int x = 0; x + kWin <= W; ++x) {
          const int keep = rng() % 100;
          const bool in = pattern == 0   ? true
                          : pattern == 1 ? ((x * 1024 + 512) % 1536) < 1024
                          : pattern == 2 ? keep < 10 + 20 * round
                          : pattern == 3 ? (x % 70) < 2 || (x % 70) == 63 || (x % 70) == 64
                                         : (x % 128) == 0 || (x % 128) == 63 || (x % 128) == 64;
          if (in) list.push_back({y * 1024 + x, 0});
        }
      MixInverses(b.L.c, &list, rng);
      ExpectListGivesTheOneWindowResults(b.L.c, b.pk.p, list,
                                         "round " + std::to_string(round) + " pattern " + std::to_string(pattern));
    }
  }
}

// On a level nearly 1024 pixels wide, a window at the end of a row and one at the start of the
// next lie fewer than 128 apart in packed positions (y * 1024 + x) though their rows are apart by
// the row pitch: they are no neighbours on a row.
TEST(SparseRowRunner, WindowsAtARowEndAndTheNextRowStartAreNoNeighbours) {
  std::mt19937 rng(29);
  const int W = 1020, H = 26;
  Bound b(rng, W, H);
  ASSERT_NE(b.pk.p, nullptr);
  for (const int edge : {3, 12, 40}) {
    std::vector<qfSparseInvEntry> list;
    for (int y = 0; y + kWin <= H; ++y)
      for (int x = 0; x + kWin <= W; ++x)
        if (x < edge || x > W - kWin - edge) list.push_back({y * 1024 + x, 0});
    MixInverses(b.L.c, &list, rng);
    ExpectListGivesTheOneWindowResults(b.L.c, b.pk.p, list, "edge " + std::to_string(edge));
  }
}

TEST(SparseRowRunner, CompiledInTablesGiveTheOneWindowResults) {
  const struct {
    const uint32_t* words;
    uint32_t count;
  } tables[] = {{qfSmallFaceSparseModelTable, qfTableWords(qfSmallFaceSparseModelTable)},
                {qfFaceSparseModelTableyaw60, qfTableWords(qfFaceSparseModelTableyaw60)},
                {qfFaceSparseModelTableRoll30, qfTableWords(qfFaceSparseModelTableRoll30)},
                {qfFaceSparseModelTable, qfTableWords(qfFaceSparseModelTable)}};
  std::mt19937 rng(3);
  const int W = 90, H = 40;
  Level lv(RandomGrey(rng, W, H), W, H);
  for (const auto& t : tables) {
    Loaded L(t.words, t.count);
    ASSERT_NE(L.c, nullptr);
    ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
    qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
    Pack pk(L.c);
    ASSERT_NE(pk.p, nullptr);
    ASSERT_EQ(pk.p->stageCount, L.c->loadedStageCount);
    for (int o = 1; o <= 4; ++o)
      for (int y = 0; y + kWin <= H; y += 2) {
        const int n = W - kWin + 1;
        const std::vector<uint32_t> inv = RowInverses(L.c, 0, y, n, 0, rng);
        for (const int start : {0, 2, 3}) {
          const Outcome want = OneWindowRow(L.c, o, start, L.c->loadedStageCount, 0, y, inv);
          for (const auto& [name, run] : Kernels()) {
            const Outcome got =
                KernelRow(run, pk.p, o, start, L.c->loadedStageCount, RowWindows(0, y, inv.data(), n), n);
            ASSERT_EQ(got.result, want.result) << name << " o " << o << " y " << y << " start " << start;
            ASSERT_EQ(got.conf, want.conf) << name << " o " << o << " y " << y << " start " << start;
          }
        }
      }
  }
}

TEST(SparseRowRunner, TwinReadsNothingPastTheLastWindow) {
  if (!qfSparseRowRunner()) GTEST_SKIP() << "no vector twin on this machine";
  std::mt19937 rng(19);
  SparseModel m = RandomModel(rng, 3);
  // A level-3 point at the window's far corner makes the last window's last read the block's
  // last used byte.
  m.stages[0].weaks[0].pairCount = 1;
  m.stages[0].weaks[0].points[0] = static_cast<uint16_t>(qfSparsePoint(12, 12, 3));
  Loaded L(m);
  ASSERT_NE(L.c, nullptr);
  // A row of 38 windows, and one wide enough for vectors of windows up to 128 columns apart.
  for (const int W : {57, 150}) {
    const int H = 24;
    Level lv(RandomGrey(rng, W, H), W, H);
    const int y = H - kWin;
    const size_t used = static_cast<size_t>(3 * lv.rb * H + (y + 12) * lv.rb + (W - kWin) + 12 + 1);
    PageEndBuffer buf(used);
    std::memcpy(buf.data(), lv.block(), used);
    qfImage moved[4];
    qfImage* levels[4];
    for (int k = 0; k < 4; ++k) {
      moved[k] = *lv.levels[k];
      moved[k].data = buf.data() + k * lv.rb * H;
      levels[k] = &moved[k];
    }
    ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, levels), QF_CASCADE_OK);
    Pack pk(L.c);
    ASSERT_NE(pk.p, nullptr);
    for (int n = 1; n <= W - kWin + 1; ++n) {
      const int x0 = W - kWin + 1 - n;
      PageEndBuffer winBuf(8 * n), outBuf(4 * n), refBuf(4 * n);
      auto* win = reinterpret_cast<qfSparseInvEntry*>(winBuf.data());
      for (int i = 0; i < n; ++i)
        win[i] = {y * 1024 + x0 + i, static_cast<int32_t>(static_cast<uint32_t>(rng()) >> (rng() % 8))};
      for (int o = 0; o < 4; ++o) {
        auto* got = reinterpret_cast<int32_t*>(outBuf.data());
        auto* want = reinterpret_cast<int32_t*>(refBuf.data());
        qfSparseRowRunner()(pk.p, o, 0, pk.p->stageCount, win, n, got, nullptr, nullptr);
        qfSparseRowRun_C(pk.p, o, 0, pk.p->stageCount, win, n, want, nullptr, nullptr);
        ASSERT_EQ(0, std::memcmp(got, want, 4 * static_cast<size_t>(n))) << "n " << n << " o " << o;
        // The pass bits fill their words and write nothing beyond.
        const size_t words = (static_cast<size_t>(n) + 63) / 64;
        PageEndBuffer gotBits(8 * words), wantBits(8 * words);
        qfSparseRowRunner()(pk.p, o, 0, pk.p->stageCount, win, n, nullptr, nullptr,
                            reinterpret_cast<uint64_t*>(gotBits.data()));
        qfSparseRowRun_C(pk.p, o, 0, pk.p->stageCount, win, n, nullptr, nullptr,
                         reinterpret_cast<uint64_t*>(wantBits.data()));
        ASSERT_EQ(0, std::memcmp(gotBits.data(), wantBits.data(), 8 * words)) << "pass bits of n " << n;
        // Every third, 18th or 19th of them, the last one kept: the vectors' spans (within 64 or
        // 128 columns; eight windows 18 apart span 126) end at the last window too.
        for (const int stride : {3, 18, 19}) {
          const int32_t m = (n + stride - 1) / stride;
          PageEndBuffer someBuf(8 * m);
          auto* some = reinterpret_cast<qfSparseInvEntry*>(someBuf.data());
          for (int32_t j = 0; j < m; ++j) some[j] = win[(n - 1) % stride + stride * j];
          qfSparseRowRunner()(pk.p, o, 0, pk.p->stageCount, some, m, got, nullptr, nullptr);
          qfSparseRowRun_C(pk.p, o, 0, pk.p->stageCount, some, m, want, nullptr, nullptr);
          ASSERT_EQ(0, std::memcmp(got, want, 4 * static_cast<size_t>(m))) << "stride " << stride << " n " << n;
        }
      }
    }
  }
}

// Offsets bound in the 16-bit form are no pack's: they hold two points to a word, where a pack
// reads a word per point (and its runs read far outside the levels). A wide binding of the same
// cascade gets one again, whose windows run as one by one.
TEST(SparseRowRunner, OffsetsOfTheSixteenBitFormGetNoPack) {
  std::mt19937 rng(31);
  const int W = 40, H = 24;
  Level lv(RandomGrey(rng, W, H), W, H);
  Loaded L(RandomModel(rng, 3));
  ASSERT_NE(L.c, nullptr);
  ASSERT_EQ(fpqf_InitialSparseCascade(L.c, lv.sum, lv.sq, lv.sum, lv.levels, lv.levels), QF_CASCADE_OK);
  ASSERT_EQ(L.c->scanWide, 0);
  qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
  const int n = W - kWin + 1;
  const std::vector<uint32_t> inv = RowInverses(L.c, 0, 2, n, 0, rng);
  const Outcome want = OneWindowRow(L.c, 1, 0, 3, 0, 2, inv);
  {
    Pack narrow(L.c);
    EXPECT_EQ(narrow.p, nullptr);
  }
  ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
  Pack wide(L.c);
  ASSERT_NE(wide.p, nullptr);
  const Outcome got = KernelRow(qfSparseRowRun_C, wide.p, 1, 0, 3, RowWindows(0, 2, inv.data(), n), n);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.conf, want.conf);
}

TEST(SparseRowRunner, PackEndsBeforeTheFirstStageWhoseScalesLeaveItsForm) {
  std::mt19937 rng(23);
  const int W = 40, H = 20;
  Level lv(RandomGrey(rng, W, H), W, H);
  const struct {
    int32_t scale;
    bool fits;
  } cases[] = {{(1 << 25) - 1, true}, {-(1 << 25) + 1, true}, {80000000, false}, {-80000000, false},
               {2000000000, false}, {INT32_MAX, false}, {INT32_MIN, false}, {-INT32_MAX, false}};
  for (const auto& k : cases)
    for (int stage = 0; stage < 3; ++stage) {
      SparseModel m = RandomModel(rng, 3);
      m.stages[stage].weaks[2].scale = k.scale;
      Loaded L(m);
      ASSERT_NE(L.c, nullptr);
      ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
      Pack pk(L.c);
      const int32_t want = k.fits ? 3 : stage;
      EXPECT_EQ(pk.p ? pk.p->stageCount : 0, want) << k.scale << " in stage " << stage;
    }
}

TEST(SparseRowRunner, PackEndsBeforeTheFirstStageWhoseMarginsCouldLeaveThirtyTwoBits) {
  std::mt19937 rng(29);
  const int W = 48, H = 24;
  Level lv(RandomGrey(rng, W, H), W, H);
  // Stage s of RandomModel has n = 4 + 3s weak classifiers, its sums lie in [-32768n, 32767n].
  const struct {
    int64_t threshold;  // INT32_MIN / INT32_MAX stand for themselves; others are offsets from the edge
    int edge;           // 0: as given; 1: 32767n - INT32_MAX + threshold; 2: 2^31 - 32768n + threshold
    bool fits;
  } cases[] = {{INT32_MIN, 0, false}, {INT32_MAX, 0, false}, {0, 1, true},
               {-1, 1, false},        {0, 2, true},         {1, 2, false}};
  for (const auto& k : cases)
    for (int stage = 0; stage < 3; ++stage) {
      SparseModel m = RandomModel(rng, 3);
      const int64_t n = static_cast<int64_t>(m.stages[stage].weaks.size());
      const int64_t t = k.edge == 0 ? k.threshold
                        : k.edge == 1 ? 32767 * n - INT32_MAX + k.threshold
                                      : (int64_t{1} << 31) - 32768 * n + k.threshold;
      m.stages[stage].threshold = static_cast<int32_t>(t);
      Loaded L(m);
      ASSERT_NE(L.c, nullptr);
      ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
      qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
      Pack pk(L.c);
      ASSERT_EQ(pk.p ? pk.p->stageCount : 0, k.fits ? 3 : stage) << t << " in stage " << stage;
      if (!pk.p) continue;
      // What the pack holds, its kernels run as the one-window runner does.
      const int count = pk.p->stageCount, len = W - kWin + 1;
      for (int o = 1; o <= 4; ++o)
        for (int y = 0; y + kWin <= H; y += 2) {
          const std::vector<uint32_t> inv = RowInverses(L.c, 0, y, len, y % 4, rng);
          const Outcome want = OneWindowRow(L.c, o, 0, count, 0, y, inv);
          for (const auto& [name, run] : Kernels()) {
            const Outcome got = KernelRow(run, pk.p, o, 0, count, RowWindows(0, y, inv.data(), len), len);
            ASSERT_EQ(got.result, want.result) << name << " " << t << " in stage " << stage << " o " << o << " y " << y;
            ASSERT_EQ(got.conf, want.conf) << name << " " << t << " in stage " << stage << " o " << o << " y " << y;
          }
        }
    }
  // Many stages of margins near 2^31: the pack ends before their sum of margins >> 10 passes 2^31.
  SparseModel m = RandomModel(rng, 1);
  m.stages[0].weaks.resize(1);
  m.stages[0].weaks[0].offset = 5327010;
  m.stages[0].weaks[0].scale = 175483;
  m.stages[0].threshold = 32767 - INT32_MAX;
  m.stages.resize(1100, m.stages[0]);
  Loaded L(m);
  ASSERT_NE(L.c, nullptr);
  ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, lv.sq, lv.sum, lv.levels), QF_CASCADE_OK);
  qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
  Pack pk(L.c);
  ASSERT_NE(pk.p, nullptr);
  EXPECT_LT(pk.p->stageCount, 1100);
  const std::vector<uint32_t> inv = RowInverses(L.c, 0, 0, 8, 0, rng);
  const Outcome want = OneWindowRow(L.c, 1, 0, pk.p->stageCount, 0, 0, inv);
  for (const auto& [name, run] : Kernels()) {
    const Outcome got = KernelRow(run, pk.p, 1, 0, pk.p->stageCount, RowWindows(0, 0, inv.data(), 8), 8);
    EXPECT_EQ(got.result, want.result) << name;
    EXPECT_EQ(got.conf, want.conf) << name;
  }
}

}  // namespace
