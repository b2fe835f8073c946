// Every compiled-in cascade table keeps its binding layout, passes the validator (mirrors against
// their bases) and loads; the validator catches each kind of fault; the writer round-trips and
// renders the committed table sources.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "detect/cascade_layouts.h"
#include "detect/cascade_validator.h"
#include "detect/cascade_writer.h"
#include "detect/haar_cascade.h"
#include "detect/sparse_cascade.h"
#include "models/cascades.h"

namespace {

using namespace nce::detect;

struct Table {
  const char* name;
  const uint32_t* words;
  uint32_t count;
};

const Table kTables[] = {
    {"qfFaceModelTable", qfFaceModelTable, qfTableWords(qfFaceModelTable)},
    {"qfFaceModelTableyaw60", qfFaceModelTableyaw60, qfTableWords(qfFaceModelTableyaw60)},
    {"qfFaceModelTableyawn60", qfFaceModelTableyawn60, qfTableWords(qfFaceModelTableyawn60)},
    {"qfFaceModelTableRoll30", qfFaceModelTableRoll30, qfTableWords(qfFaceModelTableRoll30)},
    {"qfFaceModelTableRolln30", qfFaceModelTableRolln30, qfTableWords(qfFaceModelTableRolln30)},
    {"qfFaceSparseModelTable", qfFaceSparseModelTable, qfTableWords(qfFaceSparseModelTable)},
    {"qfSmallFaceSparseModelTable", qfSmallFaceSparseModelTable, qfTableWords(qfSmallFaceSparseModelTable)},
    {"qfFaceSparseModelTableyaw60", qfFaceSparseModelTableyaw60, qfTableWords(qfFaceSparseModelTableyaw60)},
    {"qfFaceSparseModelTableyawn60", qfFaceSparseModelTableyawn60, qfTableWords(qfFaceSparseModelTableyawn60)},
    {"qfFaceSparseModelTableRoll30", qfFaceSparseModelTableRoll30, qfTableWords(qfFaceSparseModelTableRoll30)},
    {"qfFaceSparseModelTableRolln30", qfFaceSparseModelTableRolln30, qfTableWords(qfFaceSparseModelTableRolln30)},
};

const Table* FindTable(const char* name) {
  for (const Table& t : kTables)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

CascadeIssue Validate(const CascadeLayout& l, const uint32_t* words, size_t count) {
  const Table* base = l.baseName ? FindTable(l.baseName) : nullptr;
  return l.kind == CascadeKind::kHaar ? ValidateHaarTable(words, count, &l, base ? base->words : nullptr, base ? base->count : 0)
                                      : ValidateSparseTable(words, count, &l, base ? base->words : nullptr, base ? base->count : 0);
}

TEST(CascadeTables, EveryTableHasItsLayoutAndPassesTheValidator) {
  int32_t n = 0;
  const CascadeLayout* layouts = CascadeLayouts(&n);
  ASSERT_EQ(n, 11);
  for (int32_t i = 0; i < n; ++i) {
    const CascadeLayout& l = layouts[i];
    const Table* t = FindTable(l.name);
    ASSERT_NE(t, nullptr) << l.name;
    EXPECT_EQ(t->count * 4u, l.bytes) << l.name;
    const CascadeIssue issue = Validate(l, t->words, t->count);
    EXPECT_EQ(issue.code, kCascadeValid) << l.name << ": " << CascadeCheckName(issue.code) << " stage " << issue.stage
                                         << " weak " << issue.weak << " " << issue.what;
  }
}

TEST(CascadeTables, SizesFollowFromTheDerivedTotals) {
  EXPECT_EQ(HaarTableBytes(13, 650, 65, 0, TableForm::kFull), 73752u);
  EXPECT_EQ(HaarTableBytes(14, 793, 61, 54, TableForm::kFull), 89804u);
  EXPECT_EQ(HaarTableBytes(14, 793, 61, 54, TableForm::kMirror), 24716u);
  EXPECT_EQ(HaarTableBytes(13, 693, 73, 31, TableForm::kMirror), 22056u);
  EXPECT_EQ(SparseTableBytes(18, 1353, 2381, TableForm::kFull), 150684u);
  EXPECT_EQ(SparseTableBytes(12, 585, 1417, TableForm::kFull), 66812u);
  EXPECT_EQ(SparseTableBytes(14, 815, 1637, TableForm::kMirror), 6900u);
  EXPECT_EQ(SparseTableBytes(13, 699, 1501, TableForm::kMirror), 6332u);
}

TEST(CascadeTables, AllTablesLoadOntoTheirBases) {
  for (int32_t scales : {5, 3}) {
    qfSparseCascade* sparse[11] = {};
    qfHaarCascade* haar[11] = {};
    int32_t n = 0;
    const CascadeLayout* layouts = CascadeLayouts(&n);
    for (int32_t i = 0; i < n; ++i) {
      const CascadeLayout& l = layouts[i];
      const Table* t = FindTable(l.name);
      int32_t baseIndex = -1;
      for (int32_t j = 0; j < i; ++j)
        if (l.baseName && std::strcmp(layouts[j].name, l.baseName) == 0) baseIndex = j;
      if (l.kind == CascadeKind::kHaar) {
        haar[i] = fpqf_LoadLUTHidCascade(nullptr, baseIndex >= 0 ? haar[baseIndex] : nullptr, t->words, t->count, scales);
        ASSERT_NE(haar[i], nullptr) << l.name;
        EXPECT_EQ(haar[i]->stageCount, l.stageCount);
      } else {
        sparse[i] = fpqf_LoadLUTHidSparseCascade(nullptr, baseIndex >= 0 ? sparse[baseIndex] : nullptr, t->words, t->count, scales);
        ASSERT_NE(sparse[i], nullptr) << l.name;
        EXPECT_EQ(sparse[i]->stageCount, l.stageCount);
      }
    }
    // Bases are released before their mirrors, as the detector does.
    for (int32_t i = 0; i < n; ++i) {
      ReleaseHaarCascade(haar[i], nullptr, 0, nullptr);
      ReleaseSparseCascade(sparse[i], nullptr, 0, nullptr);
    }
  }
  // The frontal Haar table keeps its pinned first weak classifier: t -60,456,980 is offset 60,465,172.
  qfHaarCascade* c = fpqf_LoadLUTHidCascade(nullptr, nullptr, qfFaceModelTable, qfTableWords(qfFaceModelTable), 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stages[0].threshold, -61973);
  EXPECT_EQ(c->stages[0].weakParams[0].offset, 60465172);
  EXPECT_EQ(c->stages[0].weakParams[0].scale, 12163);
  ReleaseHaarCascade(c, nullptr, 0, nullptr);
}

MVector<uint32_t> Copy(const Table& t) { return MVector<uint32_t>(t.words, t.words + t.count); }

TEST(CascadeValidator, ReportsEachFault) {
  const CascadeLayout& frontal = *FindCascadeLayout("qfFaceModelTable");
  const Table& ft = *FindTable("qfFaceModelTable");
  struct Case {
    const char* what;
    void (*mutate)(MVector<uint32_t>&);
    int32_t code;
  } cases[] = {
      {"truncated", [](MVector<uint32_t>& w) { w.resize(w.size() / 2); }, kCascadeTruncated},
      {"trailing", [](MVector<uint32_t>& w) { w.push_back(0); }, kCascadeByteSize},
      {"kind counts", [](MVector<uint32_t>& w) { w[4 + 1] += 1; }, kCascadeKindCounts},
      {"window", [](MVector<uint32_t>& w) { w[2] = w[3] = 24; }, kCascadeBadHeader},
      {"window not square", [](MVector<uint32_t>& w) { w[3] = 24; }, kCascadeBadHeader},
      {"pinned threshold", [](MVector<uint32_t>& w) { w[4 + 12] += 1; }, kCascadePinnedRow},
      {"rectangle outside", [](MVector<uint32_t>& w) { w[4 + 13] = qfRectWord(2, 5, 19, 2); }, kCascadeRectOutside},
      {"kind-5 sizes differ", [](MVector<uint32_t>& w) { w[4 + 13 + 1] = qfRectWord(2, 8, 16, 2); }, kCascadeFeatureShape},
      {"kind-9 quarter", [](MVector<uint32_t>& w) { w[4 + 13 + 9] = qfRectWord(0, 0, 4, 18); }, kCascadeFeatureShape},
      {"non-positive scale", [](MVector<uint32_t>& w) { w[4 + 13 + 3] = 0; }, kCascadeValueRange},
  };
  for (const Case& k : cases) {
    MVector<uint32_t> w = Copy(ft);
    k.mutate(w);
    EXPECT_EQ(Validate(frontal, w.data(), w.size()).code, k.code) << k.what;
  }
  // A feature that leaves the window when scaled (X = -1 at scale 1.2).
  HaarModel m;
  HaarStageModel st;
  HaarWeak w;
  w.kind = 0;
  w.a = {0, 0, 4, 4};
  w.b = {0, 0, 2, 4};
  w.scale = 100;
  st.weaks.push_back(w);
  m.stages.push_back(st);
  auto words = WriteHaarTable(m, TableForm::kFull);
  EXPECT_EQ(ValidateHaarTable(words.data(), words.size(), nullptr, nullptr, 0).code, kCascadeFeatureScaling);
  // Windows the loader refuses are refused here too (a window of 256 used to pass).
  m.stages[0].weaks[0].scale = 1;
  m.stages[0].weaks[0].b = {0, 0, 2, 4};
  for (const int32_t side : {255, 256, 1 << 30}) {
    m.width = m.height = side;
    words = WriteHaarTable(m, TableForm::kFull);
    EXPECT_EQ(ValidateHaarTable(words.data(), words.size(), nullptr, nullptr, 0).code == kCascadeBadHeader, side > 255)
        << side;
  }
  // Mirrors must mirror their base.
  const CascadeLayout& yawn = *FindCascadeLayout("qfFaceModelTableyawn60");
  MVector<uint32_t> mirror = Copy(*FindTable("qfFaceModelTableyawn60"));
  mirror[4 + 12] += 1;  // threshold differs from the base's
  EXPECT_EQ(Validate(yawn, mirror.data(), mirror.size()).code, kCascadeMirror);
  const CascadeLayout& syawn = *FindCascadeLayout("qfFaceSparseModelTableyawn60");
  MVector<uint32_t> smirror = Copy(*FindTable("qfFaceSparseModelTableyawn60"));
  smirror[4 + 6] ^= 1u;  // first point moved by one column
  EXPECT_NE(Validate(syawn, smirror.data(), smirror.size()).code, kCascadeValid);
  smirror = Copy(*FindTable("qfFaceSparseModelTableyawn60"));
  smirror[4 + 6] ^= 1u << 21;  // the first pair's second point moved by one row
  EXPECT_EQ(Validate(syawn, smirror.data(), smirror.size()).code, kCascadeMirror);
  // A base that cannot be read is reported as the base's fault, not the mirror's.
  for (const char* name : {"qfFaceModelTableyawn60", "qfFaceSparseModelTableyawn60"}) {
    const CascadeLayout& l = *FindCascadeLayout(name);
    const Table& t = *FindTable(name);
    MVector<uint32_t> cut = Copy(*FindTable(l.baseName));
    cut.resize(cut.size() - 1);
    const CascadeIssue issue = l.kind == CascadeKind::kHaar ? ValidateHaarTable(t.words, t.count, &l, cut.data(), cut.size())
                                                            : ValidateSparseTable(t.words, t.count, &l, cut.data(), cut.size());
    EXPECT_EQ(issue.code, kCascadeMirror) << name;
    EXPECT_STREQ(issue.what, "unreadable base") << name;
  }
  MVector<uint32_t> sparse = Copy(*FindTable("qfSmallFaceSparseModelTable"));
  sparse[4 + 6] = qfSparsePoint(19, 0, 1);  // 19 + 2 > 20
  EXPECT_EQ(Validate(*FindCascadeLayout("qfSmallFaceSparseModelTable"), sparse.data(), sparse.size()).code, kCascadePointCode);
  sparse = Copy(*FindTable("qfSmallFaceSparseModelTable"));
  sparse[4 + 2] += 1;  // pair counts no longer add up to the weak count
  EXPECT_EQ(Validate(*FindCascadeLayout("qfSmallFaceSparseModelTable"), sparse.data(), sparse.size()).code, kCascadeKindCounts);
  EXPECT_STREQ(CascadeCheckName(kCascadeMirror), "mirror");
  EXPECT_STREQ(CascadeCheckName(kCascadeValueRange), "value range");
  EXPECT_STREQ(CascadeCheckName(kCascadeValueRange + 1), "unknown");
  EXPECT_STREQ(CascadeCheckName(-1), "unknown");
  // Blocks may end on the window's last row or column, not past it; a scale of 1 is in range.
  const CascadeLayout& small = *FindCascadeLayout("qfSmallFaceSparseModelTable");
  const struct {
    uint32_t point;
    int32_t scale, code;  // the second weak classifier's scale (word 4 + 6 + 12 + 3)
  } points[] = {{qfSparsePoint(0, 19, 1), 1, kCascadePointCode},
                {qfSparsePoint(0, 18, 1), 1, kCascadeValid},
                {qfSparsePoint(18, 0, 1), 1, kCascadeValid},
                {qfSparsePoint(0, 18, 1), 0, kCascadeValueRange}};
  for (const auto& k : points) {
    sparse = Copy(*FindTable("qfSmallFaceSparseModelTable"));
    sparse[4 + 6] = (sparse[4 + 6] & 0xFFFF0000u) | k.point;
    sparse[4 + 6 + 12 + 3] = static_cast<uint32_t>(k.scale);
    EXPECT_EQ(Validate(small, sparse.data(), sparse.size()).code, k.code) << std::hex << k.point << std::dec << " scale " << k.scale;
  }
}

// The pinned stage-0 rows are checked field by field: a frontal Haar table whose first weak
// classifier keeps its kind and size but moves B, or a frontal sparse table whose first weak
// classifier keeps its scale but not its offset, is no longer the binding row, reported at
// stage 0, weak classifier 0.
TEST(CascadeValidator, ReportsAPinnedWeakClassifierThatChangedOneField) {
  struct Case {
    const char* table;
    size_t word;
    uint32_t value;
  } cases[] = {
      {"qfFaceModelTable", 4 + 13 + 1, qfRectWord(2, 9, 17, 2)},  // weak 0's B, one row lower
      {"qfFaceSparseModelTable", 4 + 6 + 10, 7468728},           // weak 0's offset (scale unchanged)
  };
  for (const Case& k : cases) {
    const CascadeLayout& l = *FindCascadeLayout(k.table);
    MVector<uint32_t> w = Copy(*FindTable(k.table));
    ASSERT_EQ(Validate(l, w.data(), w.size()).code, 0) << k.table;
    w[k.word] = k.value;
    const CascadeIssue issue = Validate(l, w.data(), w.size());
    EXPECT_EQ(issue.code, kCascadePinnedRow) << k.table;
    EXPECT_EQ(issue.stage, 0) << k.table;
    EXPECT_EQ(issue.weak, 0) << k.table;
  }
}

// A mirror is checked weak classifier by weak classifier against the mirrored base: each
// rectangle, and t and scale where the mirror does not carry its own (kinds other than 0 and 4),
// must be the base's; one field off is reported as a mirror fault.
TEST(CascadeValidator, ReportsAMirrorWeakClassifierThatDiffersInOneField) {
  HaarModel base;
  HaarStageModel st;
  HaarWeak pair;  // two 4 x 4 blocks side by side
  pair.kind = 5;
  pair.a = {2, 2, 4, 4};
  pair.b = {8, 2, 4, 4};
  pair.t = 3000;
  pair.scale = 100;
  HaarWeak tall;  // a 4 x 6 block and its middle third
  tall.kind = 3;
  tall.a = {10, 8, 4, 6};
  tall.b = {10, 10, 4, 2};
  tall.t = 2000;
  tall.scale = 90;
  st.weaks = {pair, tall};
  base.stages.push_back(st);
  const auto baseWords = WriteHaarTable(base, TableForm::kFull);
  ASSERT_EQ(ValidateHaarTable(baseWords.data(), baseWords.size(), nullptr, nullptr, 0).code, kCascadeValid);
  struct Case {
    const char* what;
    void (*change)(HaarModel&);
    int32_t code;
  } cases[] = {
      {"the mirror itself", [](HaarModel&) {}, kCascadeValid},
      {"pair A one column over", [](HaarModel& m) { m.stages[0].weaks[0].a.x -= 1; }, kCascadeMirror},
      {"pair B one column over", [](HaarModel& m) { m.stages[0].weaks[0].b.x += 1; }, kCascadeMirror},
      {"pair t", [](HaarModel& m) { m.stages[0].weaks[0].t += 1; }, kCascadeMirror},
      {"tall scale", [](HaarModel& m) { m.stages[0].weaks[1].scale += 1; }, kCascadeMirror},
  };
  for (const Case& k : cases) {
    HaarModel mirror = MirrorHaarModel(base);
    k.change(mirror);
    const auto words = WriteHaarTable(mirror, TableForm::kMirror);
    const CascadeIssue issue =
        ValidateHaarTable(words.data(), words.size(), nullptr, baseWords.data(), baseWords.size());
    EXPECT_EQ(issue.code, k.code) << k.what << ": " << CascadeCheckName(issue.code) << " " << issue.what;
  }
}

TEST(CascadeValidator, RefusesStagesTooLargeForTheirThirtyTwoBitSum) {
  // 65536 entries of -32768 or 32767 still fit an i32 stage sum; one more may not.
  for (const int32_t n : {65536, 65537}) {
    HaarModel h;
    HaarStageModel hs;
    HaarWeak hw;
    hw.kind = 0;
    hw.a = {2, 2, 4, 4};
    hw.b = {2, 2, 2, 4};
    hw.scale = 100;
    hs.weaks.assign(static_cast<size_t>(n), hw);
    h.stages.push_back(hs);
    const auto hwords = WriteHaarTable(h, TableForm::kFull);
    EXPECT_EQ(ValidateHaarTable(hwords.data(), hwords.size(), nullptr, nullptr, 0).code,
              n > 65536 ? kCascadeWeakCount : kCascadeValid)
        << n;
    SparseModel sm;
    SparseStageModel ss;
    SparseWeak sw;
    sw.points[0] = static_cast<uint16_t>(qfSparsePoint(5, 5, 0));
    sw.points[1] = static_cast<uint16_t>(qfSparsePoint(6, 6, 0));
    sw.scale = 100;
    ss.weaks.assign(static_cast<size_t>(n), sw);
    sm.stages.push_back(ss);
    const auto swords = WriteSparseTable(sm, TableForm::kFull);
    EXPECT_EQ(ValidateSparseTable(swords.data(), swords.size(), nullptr, nullptr, 0).code,
              n > 65536 ? kCascadeWeakCount : kCascadeValid)
        << n;
  }
}

TEST(CascadeWriter, RoundTripsModelsInTableOrder) {
  const Table& t = *FindTable("qfFaceModelTableRoll30");
  HaarModel m;
  ASSERT_TRUE(ReadHaarTable(t.words, t.count, TableForm::kFull, nullptr, &m));
  const auto again = WriteHaarTable(m, TableForm::kFull);
  EXPECT_EQ(again.size(), t.count);
  EXPECT_EQ(std::memcmp(again.data(), t.words, 4 * t.count), 0);
  const Table& s = *FindTable("qfFaceSparseModelTable");
  SparseModel sm;
  ASSERT_TRUE(ReadSparseTable(s.words, s.count, TableForm::kFull, nullptr, &sm));
  EXPECT_EQ(sm.stages[0].weaks[0].pairCount, 2);
  EXPECT_EQ(sm.stages[0].weaks[0].offset, 7468727);
  const auto sagain = WriteSparseTable(sm, TableForm::kFull);
  EXPECT_EQ(std::memcmp(sagain.data(), s.words, 4 * s.count), 0);
  // Mirrored twice is the original.
  const SparseModel twice = MirrorSparseModel(MirrorSparseModel(sm));
  const auto t2 = WriteSparseTable(twice, TableForm::kFull);
  EXPECT_EQ(std::memcmp(t2.data(), s.words, 4 * s.count), 0);
  EXPECT_EQ(MirroredHaarT(MirroredHaarT(-60456980, 12163), 12163), -60456980);
  // A mirror table read onto its base takes every weak classifier's offset, scale and lookup
  // table from the base.
  const Table &yaw = *FindTable("qfFaceSparseModelTableyaw60"), &yawn = *FindTable("qfFaceSparseModelTableyawn60");
  SparseModel base, mirror;
  ASSERT_TRUE(ReadSparseTable(yaw.words, yaw.count, TableForm::kFull, nullptr, &base));
  ASSERT_TRUE(ReadSparseTable(yawn.words, yawn.count, TableForm::kMirror, &base, &mirror));
  EXPECT_TRUE(WriteSparseTable(mirror, TableForm::kFull) == WriteSparseTable(MirrorSparseModel(base), TableForm::kFull));
  // So does one of a single weak classifier, whose stage holds no room beyond it.
  SparseWeak w;
  w.pairCount = 1;
  w.points[0] = static_cast<uint16_t>(qfSparsePoint(2, 3, 0));
  w.points[1] = static_cast<uint16_t>(qfSparsePoint(9, 9, 1));
  w.offset = 1234567;
  w.scale = 54321;
  for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(100 * b - 2000);
  SparseModel one;
  one.stages.emplace_back();
  one.stages[0].weaks.push_back(w);
  const auto oneFull = WriteSparseTable(one, TableForm::kFull);
  const auto oneMirror = WriteSparseTable(MirrorSparseModel(one), TableForm::kMirror);
  SparseModel oneBase, oneRead;
  ASSERT_TRUE(ReadSparseTable(oneFull.data(), oneFull.size(), TableForm::kFull, nullptr, &oneBase));
  ASSERT_TRUE(ReadSparseTable(oneMirror.data(), oneMirror.size(), TableForm::kMirror, &oneBase, &oneRead));
  EXPECT_TRUE(WriteSparseTable(oneRead, TableForm::kFull) == WriteSparseTable(MirrorSparseModel(one), TableForm::kFull));
}

// Eight words to a line, each as 0x%08X followed by a comma, after the declaration that gives
// the exact word count.
TEST(CascadeWriter, TableSourceHoldsEveryWordEightToALine) {
  const MVector<uint32_t> words{0u, 1u, 0xDEADBEEFu, 0x80000000u, 0xFFFFFFFFu, 0x0000ABCDu, 7u, 0x12345678u, 0xA5u};
  EXPECT_EQ(TableSourceText("qfTinyTable", words, "gen --table qfTinyTable", "models/cascades.h"),
            "// Generated by: gen --table qfTinyTable\n"
            "// Do not edit: cascade table words (little-endian u32).\n"
            "#include \"models/cascades.h\"\n"
            "\n"
            "extern \"C\" const uint32_t qfTinyTable[9] = {\n"
            "    0x00000000, 0x00000001, 0xDEADBEEF, 0x80000000, 0xFFFFFFFF, 0x0000ABCD, 0x00000007, 0x12345678,\n"
            "    0x000000A5,\n"
            "};\n");
}

// The committed table sources are what the writer renders from the compiled-in words, under the
// regeneration command their first line names.
TEST(CascadeWriter, CommittedTableSourcesAreTheWritersRendering) {
  for (const Table& t : kTables) {
    const std::string path = std::string(NCE_TEST_DATA_DIR) + "/../../models/cascades/" + t.name + ".cpp";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string committed = text.str();
    const std::string lead = "// Generated by: ";
    ASSERT_EQ(committed.compare(0, lead.size(), lead), 0) << t.name;
    const std::string command = committed.substr(lead.size(), committed.find('\n') - lead.size());
    const MString rendered =
        TableSourceText(t.name, MVector<uint32_t>(t.words, t.words + t.count), command.c_str(), "models/cascades.h");
    EXPECT_EQ(std::string(rendered.data(), rendered.size()), committed) << t.name;
  }
}

}  // namespace
