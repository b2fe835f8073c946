// Configuration blob: round trip through the writer, the documented cases, bad blobs, image
// files with the host decoder and the descrambler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/framework/config_descramble.h"
#include "engine/framework/config_format.h"
#include "engine/framework/qvl_context.h"
#include "engine_test_util.h"
#include "tools/config_blob/blob_writer.h"

namespace {

using nce::config_blob::Item;
using nce::config_blob::RawPlane;
using nce::test::LogCapture;
namespace cfg = nce::qvl::config;

// Test image file: width, height and bits per pixel bytes, then the pixel rows unpadded.
std::vector<uint8_t> test_file(uint8_t w, uint8_t h, uint8_t bpp, uint8_t seed) {
  std::vector<uint8_t> f{w, h, bpp};
  for (int k = 0; k < w * h * bpp / 8; ++k) f.push_back(static_cast<uint8_t>(seed + k));
  return f;
}

std::vector<std::vector<uint8_t>> g_decoded;  // what the decoder was handed
int32_t g_decodeFailFor = -1;                 // first byte of files the decoder refuses

int32_t test_decoder(MHandle mem, uint8_t* file, int64_t n, uint8_t** plane, int64_t* w, int64_t* h, int64_t* bpp) {
  g_decoded.emplace_back(file, file + n);
  if (n < 3 || file[0] == g_decodeFailFor) return 7;
  *w = file[0];
  *h = file[1];
  *bpp = file[2];
  const int64_t bytesPerPixel = *bpp / 8, pitch = (*w * bytesPerPixel + 3) & ~3;
  if (n < 3 + *w * *h * bytesPerPixel) return 8;
  *plane = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint64_t>(pitch * *h)));
  for (int64_t y = 0; y < *h; ++y)
    std::memcpy(*plane + y * pitch, file + 3 + y * *w * bytesPerPixel, static_cast<size_t>(*w * bytesPerPixel));
  return 0;
}

std::vector<uint8_t> blob_of(const std::vector<Item>& items) {
  std::vector<uint8_t> b;
  std::string err;
  EXPECT_TRUE(nce::config_blob::write_blob(items, &b, &err)) << err;
  return b;
}

Item item(uint32_t tag, int32_t status, int32_t level) {
  Item it;
  it.tag = tag;
  it.status = status;
  it.level = level;
  return it;
}

Item raw_item(uint32_t tag, uint8_t fill, std::vector<QVL_POINT> pts = {}) {
  Item it = item(tag, 1, 5);
  it.points = std::move(pts);
  it.imageKind = cfg::kImageRaw;
  it.rawFormat = 0x11;
  it.rawWidth = 3;
  it.rawHeight = 2;
  it.planes = {RawPlane{4, std::vector<uint8_t>(8, fill)}};
  return it;
}

void put_u32(std::vector<uint8_t>* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b->push_back(static_cast<uint8_t>(v >> (8 * k)));
}
std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w) put_u32(&b, v);
  return b;
}

bool all_status(const uint8_t* s, uint8_t v) {
  for (int i = 0; i < QVL_MAX_FACES; ++i)
    if (s[i] != v) return false;
  return true;
}

class ConfigBlob : public ::testing::Test {
 protected:
  void SetUp() override {
    g_decoded.clear();
    g_decodeFailFor = -1;
    QvlCreateOptions opt{};
    opt.fnDecodeImage = &test_decoder;
    ASSERT_EQ(QVL_Create(nullptr, &opt, &h), 0);
  }
  void TearDown() override { QVL_Release(h); }
  int32_t load(const std::vector<uint8_t>& b) {
    return QVL_LoadParamFromConfig(h, &out, b.data(), static_cast<int64_t>(b.size()));
  }
  const QvlModelSlot& slot(int s) const { return h->modelSlot[s]; }

  QVL_HANDLE h = nullptr;
  QVL_PARAM out{};
  LogCapture log;
};

TEST_F(ConfigBlob, EveryTagWrittenByTheToolReadsBackAsWritten) {
  std::vector<Item> items;
  items.push_back(Item{});
  items.back().tag = cfg::kTagStyleName;
  items.back().name = "Soft Glow";
  for (const cfg::TagInfo& t : cfg::kTags) {
    Item it = item(t.tag, 1, static_cast<int32_t>(10 + t.tag));
    if (t.slot >= 0) {
      it = raw_item(t.tag, static_cast<uint8_t>(t.tag), {{static_cast<int32_t>(t.tag), -3}, {7, 8}});
      it.name = "model" + std::to_string(t.tag);
    }
    if (t.colours) it.colours = {0x10000u + t.tag};
    items.push_back(it);
    items.push_back(Item{});
    items.back().tag = 31;  // bare tags between the items
  }
  ASSERT_EQ(load(blob_of(items)), 0);

  const struct {
    const QvlLevelBlock* block;
    uint32_t tag;
  } features[] = {{&out.eSkinSoften, 9},   {&out.eNoseHighlight, 24}, {&out.eEyeEnlargment, 25},
                  {&out.eSmileDefine, 26}, {&out.eCheekLift, 27},     {&out.eSlenderFace, 28}};
  for (const auto& f : features) {
    EXPECT_TRUE(all_status(f.block->status, 1)) << f.tag;
    EXPECT_EQ(f.block->lLevel, 10 + f.tag);
  }
  EXPECT_TRUE(all_status(out.eSkinBright.status, 1));
  EXPECT_EQ(out.eSkinBright.lLevel, 16);
  EXPECT_TRUE(all_status(out.eFoundation.status, 1));
  EXPECT_EQ(out.eFoundation.lLevel, 17);
  EXPECT_EQ(out.eFoundation.u32Color, 0x10007u);
  EXPECT_STREQ(h->szStyleName, "Soft Glow");
  EXPECT_STREQ(QVL_GetConfigVersion(h)->Version, "Soft Glow");

  for (const cfg::TagInfo& t : cfg::kTags) {
    if (t.slot < 0) continue;
    SCOPED_TRACE(t.tag);
    const QvlModelSlot& s = slot(t.slot);
    EXPECT_EQ(s.u32Format, 0x11u);
    EXPECT_EQ(s.u32Width, 3u);
    EXPECT_EQ(s.u32Height, 2u);
    EXPECT_EQ(s.pi32Pitch[0], 4);
    ASSERT_NE(s.ppu8Plane[0], nullptr);
    EXPECT_EQ(std::vector<uint8_t>(s.ppu8Plane[0], s.ppu8Plane[0] + 8), std::vector<uint8_t>(8, t.tag));
    ASSERT_EQ(s.lPointNum, 2);
    EXPECT_EQ(s.pPoints[0].x, static_cast<int32_t>(t.tag));
    EXPECT_EQ(s.pPoints[0].y, -3);
    EXPECT_EQ(s.pPoints[1].y, 8);
    EXPECT_EQ(s.bHasImage, 1);
    EXPECT_STREQ(QVL_GetModelName(h, &s), ("model" + std::to_string(t.tag)).c_str());
  }
  EXPECT_EQ(slot(10).u32Format, 0u);
  EXPECT_EQ(slot(11).u32Format, 0u);
  EXPECT_TRUE(log.has("Model From Config Eyebrow: Width = 3, Height = 2\n"));
  EXPECT_TRUE(log.has("Model From Config Eyeline Upper: Width = 3, Height = 2\n"));
  EXPECT_TRUE(log.has("Style(Template) - Soft Glow\n"));
}

TEST_F(ConfigBlob, DocumentedCases) {
  // One tag-9 item is 24 bytes.
  const std::vector<uint8_t> soften = words({9, 1, 70, 0, 0, 0});
  ASSERT_EQ(soften, blob_of({item(9, 1, 70)}));
  ASSERT_EQ(load(soften), 0);
  EXPECT_TRUE(all_status(out.eSkinSoften.status, 1));
  EXPECT_EQ(out.eSkinSoften.lLevel, 70);
  EXPECT_TRUE(all_status(out.eSkinBright.status, 0));
  EXPECT_TRUE(all_status(out.eSlenderFace.status, 0));

  // Foundation colour only from a single colour word.
  Item one = item(7, 1, 30), two = item(7, 1, 30);
  one.colours = {0xEAC599};
  two.colours = {0xEAC599, 0x123456};
  ASSERT_EQ(load(blob_of({one})), 0);
  EXPECT_EQ(out.eFoundation.u32Color, 0xEAC599u);
  ASSERT_EQ(load(blob_of({two})), 0);
  EXPECT_EQ(out.eFoundation.u32Color, 0u);

  // A bare tag consumes 4 bytes.
  std::vector<uint8_t> skip = words({31});
  skip.insert(skip.end(), soften.begin(), soften.end());
  ASSERT_EQ(load(skip), 0);
  EXPECT_EQ(out.eSkinSoften.lLevel, 70);

  // The style name has no padding: the next item starts 13 bytes after its tag.
  std::vector<uint8_t> style = words({29, 5});
  for (char c : std::string("Rosie")) style.push_back(static_cast<uint8_t>(c));
  ASSERT_EQ(style.size(), 13u);
  style.insert(style.end(), soften.begin(), soften.end());
  ASSERT_EQ(load(style), 0);
  EXPECT_STREQ(h->szStyleName, "Rosie");
  EXPECT_EQ(out.eSkinSoften.lLevel, 70);

  // Length 0 leaves the record alone.
  QVL_PARAM marked;
  std::memset(&marked, 0x5A, sizeof marked);
  out = marked;
  EXPECT_EQ(QVL_LoadParamFromConfig(h, &out, soften.data(), 0), 0);
  EXPECT_EQ(std::memcmp(&out, &marked, sizeof out), 0);
  EXPECT_EQ(QVL_LoadParamFromConfig(nullptr, &out, soften.data(), 24), QVL_ERR_NO_CONTEXT);
  // A blob without a record to load into, or a length without a blob, is refused untouched.
  EXPECT_EQ(QVL_LoadParamFromConfig(h, nullptr, soften.data(), 24), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_LoadParamFromConfig(h, &out, nullptr, 24), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(std::memcmp(&out, &marked, sizeof out), 0);
}

TEST_F(ConfigBlob, StatusOtherThanOnOrOffIsUndefinedAndTag4AfterANamelessItemStaysAnItem) {
  // The level is taken whatever the status.
  ASSERT_EQ(load(blob_of({item(9, 2, 1)})), 0);
  EXPECT_TRUE(all_status(out.eSkinSoften.status, 2));
  EXPECT_EQ(out.eSkinSoften.lLevel, 1);
  ASSERT_EQ(load(blob_of({item(9, 3, 1), item(28, 0, 45)})), 0);
  EXPECT_TRUE(all_status(out.eSkinSoften.status, 0));
  EXPECT_EQ(out.eSkinSoften.lLevel, 1);
  EXPECT_EQ(out.eSlenderFace.lLevel, 45);
  // The writer puts an empty name before a tag-4 item, so the item after it is still read.
  const std::vector<uint8_t> b = blob_of({item(9, 1, 40), item(4, 1, 3), item(28, 1, 60)});
  EXPECT_EQ(b.size(), 24u + 8u + 24u + 24u);
  ASSERT_EQ(load(b), 0);
  EXPECT_EQ(out.eSkinSoften.lLevel, 40);
  EXPECT_EQ(out.eSlenderFace.lLevel, 60);
  // Also when the tag-4 item comes last: its status would otherwise be read as a name length.
  const std::vector<uint8_t> last = blob_of({item(9, 1, 40), item(4, 1000, 3)});
  EXPECT_EQ(last.size(), 24u + 8u + 24u);
  ASSERT_EQ(load(last), 0);
  EXPECT_EQ(out.eSkinSoften.lLevel, 40);
}

TEST_F(ConfigBlob, EncodedFilesAreDescrambledAndDecodedIntoTheSlot) {
  Item it = item(12, 1, 20);  // iris colour, slot 2
  it.imageKind = cfg::kImageFiles;
  it.files = {test_file(5, 2, 8, 1), test_file(3, 2, 8, 50)};
  it.scrambleFiles = true;
  ASSERT_EQ(load(blob_of({it})), 0);
  ASSERT_EQ(g_decoded.size(), 2u);
  EXPECT_EQ(g_decoded[0], test_file(5, 2, 8, 1));  // the decoder sees the plain file
  const QvlModelSlot& s = slot(2);
  EXPECT_EQ(s.u32Format, 0x12u);  // 8-bit planes, the last file's index
  EXPECT_EQ(s.u32Width, 5u);
  EXPECT_EQ(s.u32Height, 2u);
  EXPECT_EQ(s.pi32Pitch[0], 8);
  EXPECT_EQ(s.pi32Pitch[1], 4);
  ASSERT_NE(s.ppu8Plane[1], nullptr);
  EXPECT_EQ(s.ppu8Plane[1][4], 53);  // row 1 of the second file

  // 24-bit file; a file the decoder refuses is logged and skipped; files past 4 are not decoded.
  g_decoded.clear();
  g_decodeFailFor = 9;
  Item rgb = item(19, 1, 20);  // eye shadow, slot 9
  rgb.imageKind = cfg::kImageFiles;
  rgb.files = {test_file(2, 1, 24, 0), test_file(9, 1, 8, 0), test_file(1, 1, 8, 0), test_file(1, 1, 8, 0),
               test_file(1, 1, 8, 0)};
  ASSERT_EQ(load(blob_of({rgb})), 0);
  EXPECT_EQ(g_decoded.size(), 4u);
  EXPECT_TRUE(log.has("Error: _CreateImgFromFile=7!!!\n"));
  EXPECT_EQ(slot(9).u32Width, 2u);
  EXPECT_EQ(slot(9).pi32Pitch[0], 8);  // 3 x 2 rounded up
  EXPECT_EQ(slot(9).ppu8Plane[1], nullptr);
  // Files of one pixel's width are decoded like any other: the last one sets the format.
  EXPECT_EQ(slot(9).u32Format, 0x14u);
  EXPECT_NE(slot(9).ppu8Plane[2], nullptr);
  ASSERT_NE(slot(9).ppu8Plane[3], nullptr);
  EXPECT_EQ(slot(9).pi32Pitch[3], 4);

  // Rows of 3 x 4 bytes need no padding.
  Item four = item(19, 1, 20);
  four.imageKind = cfg::kImageFiles;
  four.files = {test_file(4, 2, 24, 0)};
  ASSERT_EQ(load(blob_of({four})), 0);
  EXPECT_EQ(slot(9).u32Format, 0x33u);
  EXPECT_EQ(slot(9).pi32Pitch[0], 12);
  ASSERT_NE(slot(9).ppu8Plane[0], nullptr);
  EXPECT_EQ(slot(9).ppu8Plane[0][12], 12);  // row 1 starts right after row 0's 12 bytes
}

// The slot describes a decoded plane with rows rounded up to four bytes: width bytes at 8 bits,
// three per pixel at 24.
TEST_F(ConfigBlob, DecodedRowsAreRoundedUpToFourBytes) {
  const struct {
    uint8_t w, bpp;
    int32_t pitch;
  } cases[] = {{1, 8, 4}, {2, 8, 4}, {4, 8, 4}, {5, 8, 8}, {8, 8, 8}, {1, 24, 4}, {2, 24, 8}, {4, 24, 12}};
  for (const auto& c : cases) {
    Item it = item(19, 1, 20);  // eye shadow, slot 9
    it.imageKind = cfg::kImageFiles;
    it.files = {test_file(c.w, 2, c.bpp, 1)};
    ASSERT_EQ(load(blob_of({it})), 0);
    const QvlModelSlot& s = slot(9);
    EXPECT_EQ(s.pi32Pitch[0], c.pitch) << int{c.w} << "x" << int{c.bpp};
    ASSERT_NE(s.ppu8Plane[0], nullptr);
    EXPECT_EQ(s.ppu8Plane[0][c.pitch], 1 + c.w * c.bpp / 8) << int{c.w} << "x" << int{c.bpp};  // row 1
  }
}

// Decoded pictures the slot cannot describe (no pixels, or a depth without a layout) are
// dropped with the decoder's planes freed; the item and the other files still load.
TEST_F(ConfigBlob, DecodedPicturesWithoutAUsableSizeOrDepthAreDropped) {
  Item it = item(19, 1, 20);  // eye shadow, slot 9
  it.imageKind = cfg::kImageFiles;
  it.files = {test_file(0, 2, 8, 0), test_file(4, 0, 8, 0), test_file(3, 1, 16, 0), test_file(3, 2, 8, 9)};
  log.clear();
  ASSERT_EQ(load(blob_of({it})), 0);
  EXPECT_EQ(g_decoded.size(), 4u);
  EXPECT_EQ(log.count("Error: _CreateImgFromFile="), 2u);
  const QvlModelSlot& s = slot(9);
  EXPECT_EQ(s.ppu8Plane[0], nullptr);
  EXPECT_EQ(s.ppu8Plane[1], nullptr);
  EXPECT_EQ(s.ppu8Plane[2], nullptr);
  ASSERT_NE(s.ppu8Plane[3], nullptr);
  EXPECT_EQ(s.u32Format, 0x14u);
  EXPECT_EQ(s.pi32Pitch[3], 4);
  EXPECT_EQ(s.ppu8Plane[3][4], 12);  // row 1 of the last file
}

TEST_F(ConfigBlob, EncodedFileWithoutDecoderOrOnATagWithoutOneFailsTheItem) {
  Item it = item(10, 1, 20);
  it.imageKind = cfg::kImageFiles;
  it.files = {test_file(2, 2, 8, 0)};
  // Lip tattoo takes raw images only; the writer refuses files there, so retag a tag-10 item
  // (same layout without colours).
  std::vector<uint8_t> lip = blob_of({it});
  lip[0] = 23;
  EXPECT_EQ(load(lip), QVL_ERR_CONFIG_ITEM);

  QVL_HANDLE bare = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &bare), 0);
  const std::vector<uint8_t> b = blob_of({item(9, 1, 50), it});
  log.clear();
  EXPECT_EQ(QVL_LoadParamFromConfig(bare, &out, b.data(), static_cast<int64_t>(b.size())), QVL_ERR_CONFIG_ITEM);
  EXPECT_TRUE(log.has("Error!!! No decode function set!\n"));
  EXPECT_TRUE(all_status(out.eSkinSoften.status, 0));  // the record stays cleared
  EXPECT_EQ(out.eSkinSoften.lLevel, 0);
  QVL_Release(bare);
}

TEST_F(ConfigBlob, FailedLoadLeavesTheContextAsItWas) {
  Item style;
  style.tag = cfg::kTagStyleName;
  style.name = "First";
  ASSERT_EQ(load(blob_of({style, raw_item(10, 0x11)})), 0);
  const uint8_t* plane = slot(1).ppu8Plane[0];

  style.name = "Second";
  std::vector<uint8_t> b = blob_of({style, raw_item(10, 0x22), raw_item(13, 0x33)});
  b.resize(b.size() - 1);  // the last item crosses the end
  EXPECT_EQ(load(b), QVL_ERR_CONFIG_ITEM);
  EXPECT_STREQ(h->szStyleName, "First");
  EXPECT_EQ(slot(1).ppu8Plane[0], plane);
  EXPECT_EQ(plane[0], 0x11);
  EXPECT_EQ(slot(3).u32Format, 0u);
}

// A decoder hook that loads another blob into the same context before it answers: the outer
// load writes back only the slots it replaced, so the inner load's planes are neither lost nor
// freed twice (the sanitizer builds catch both).
QVL_HANDLE g_reenterHandle = nullptr;
std::vector<uint8_t> g_reenterBlob;

int32_t reentering_decoder(MHandle mem, uint8_t* file, int64_t n, uint8_t** plane, int64_t* w, int64_t* h,
                           int64_t* bpp) {
  if (g_reenterHandle) {
    QVL_PARAM inner{};
    const QVL_HANDLE hd = g_reenterHandle;
    g_reenterHandle = nullptr;
    EXPECT_EQ(QVL_LoadParamFromConfig(hd, &inner, g_reenterBlob.data(), static_cast<int64_t>(g_reenterBlob.size())),
              0);
  }
  return test_decoder(mem, file, n, plane, w, h, bpp);
}

TEST(ConfigBlobReentry, DecoderLoadingIntoTheSameContextKeepsItsSlots) {
  QvlCreateOptions opt{};
  opt.fnDecodeImage = &reentering_decoder;
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, &opt, &h), 0);
  QVL_PARAM out{};
  const std::vector<uint8_t> first = blob_of({raw_item(13, 0x11)});  // slot 3
  ASSERT_EQ(QVL_LoadParamFromConfig(h, &out, first.data(), static_cast<int64_t>(first.size())), 0);

  Item named = raw_item(13, 0x22);
  named.name = "inner";
  g_reenterBlob = blob_of({named});
  g_reenterHandle = h;
  Item files = item(10, 1, 5);  // slot 1, decoded through the hook
  files.imageKind = cfg::kImageFiles;
  files.files = {test_file(2, 2, 8, 0)};
  const std::vector<uint8_t> outer = blob_of({files});
  ASSERT_EQ(QVL_LoadParamFromConfig(h, &out, outer.data(), static_cast<int64_t>(outer.size())), 0);
  EXPECT_EQ(h->modelSlot[1].u32Width, 2u);
  ASSERT_NE(h->modelSlot[3].ppu8Plane[0], nullptr);
  EXPECT_EQ(h->modelSlot[3].ppu8Plane[0][0], 0x22);
  EXPECT_STREQ(h->modelSlot[3].szName, "inner");
  QVL_Release(h);
  g_decoded.clear();
}

// A slot item without points asks for no points block: a pool answers a request for nothing
// with null, which must not fail the item.
TEST(ConfigBlobInPool, ASlotWithoutPointsLoads) {
  std::vector<uint8_t> buffer(1 << 20);
  MHandle pool = MMemMgrCreate(buffer.data(), buffer.size());
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(pool, nullptr, &h), 0);
  QVL_PARAM out{};
  const std::vector<uint8_t> b = blob_of({raw_item(13, 0x33)});  // slot 3
  EXPECT_EQ(QVL_LoadParamFromConfig(h, &out, b.data(), static_cast<int64_t>(b.size())), 0);
  const QvlModelSlot& s = h->modelSlot[3];
  EXPECT_EQ(s.lPointNum, 0);
  EXPECT_EQ(s.pPoints, nullptr);
  ASSERT_NE(s.ppu8Plane[0], nullptr);
  EXPECT_EQ(s.ppu8Plane[0][0], 0x33);
  QVL_Release(h);
  MMemMgrDestroy(pool);
}

// A file too big for the pool is logged and skipped like a file the decoder refuses, and the
// item's other files still fill their planes. An empty file is not a memory failure: whether it
// is an image is the decoder's call (a pool answers a request for nothing with null).
TEST(ConfigBlobInPool, AFileTooBigForThePoolIsSkippedAndAnEmptyOneStillReachesTheDecoder) {
  std::vector<uint8_t> buffer(1 << 20);
  MHandle pool = MMemMgrCreate(buffer.data(), buffer.size());
  QvlCreateOptions opt{};
  opt.fnDecodeImage = &test_decoder;
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(pool, &opt, &h), 0);
  g_decoded.clear();
  g_decodeFailFor = -1;
  Item it = item(12, 1, 20);  // iris colour, slot 2
  it.imageKind = cfg::kImageFiles;
  it.files = {std::vector<uint8_t>(buffer.size() + 4, 1), {}, test_file(3, 2, 8, 50)};
  const std::vector<uint8_t> b = blob_of({it});
  LogCapture log;
  QVL_PARAM out{};
  EXPECT_EQ(QVL_LoadParamFromConfig(h, &out, b.data(), static_cast<int64_t>(b.size())), 0);
  EXPECT_EQ(log.count("Error: _CreateImgFromFile=-201!!!\n"), 1u);
  EXPECT_EQ(log.count("Error: _CreateImgFromFile=7!!!\n"), 1u);  // the decoder's answer to nothing
  EXPECT_EQ(g_decoded, (std::vector<std::vector<uint8_t>>{{}, test_file(3, 2, 8, 50)}));
  const QvlModelSlot& s = h->modelSlot[2];
  EXPECT_EQ(s.ppu8Plane[0], nullptr);
  EXPECT_EQ(s.ppu8Plane[1], nullptr);
  ASSERT_NE(s.ppu8Plane[2], nullptr);
  EXPECT_EQ(s.u32Format, 0x13u);
  EXPECT_EQ(s.ppu8Plane[2][4], 53);
  QVL_Release(h);
  MMemMgrDestroy(pool);
}

// Every cut of a valid blob is read up to the cut and refused there, or accepted when the cut
// falls between items; nothing is read past the end (the sanitizer builds catch that).
TEST_F(ConfigBlob, EveryPrefixOfAValidBlobIsAcceptedOrRefused) {
  Item style;
  style.tag = cfg::kTagStyleName;
  style.name = "Cut";
  Item brow = raw_item(10, 7, {{1, 2}});
  brow.name = "brow";
  brow.colours = {1, 2, 3, 4, 5};
  Item files = item(17, 1, 9);
  files.imageKind = cfg::kImageFiles;
  files.files = {test_file(2, 2, 8, 3)};
  const std::vector<Item> items = {item(9, 1, 70), style, brow, files, item(0, 0, 0), item(28, 2, 1)};
  std::vector<size_t> ends;  // item boundaries
  std::vector<uint8_t> full;
  for (const Item& it : items) {
    if (!it.name.empty() && it.tag != cfg::kTagStyleName) {
      Item nameless = it;  // the name is optional: the item may end before it
      nameless.name.clear();
      ends.push_back(full.size() + blob_of({nameless}).size());
    }
    const std::vector<uint8_t> one = blob_of({it});
    full.insert(full.end(), one.begin(), one.end());
    ends.push_back(full.size());
  }
  for (size_t n = 1; n <= full.size(); ++n) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const bool boundary = std::find(ends.begin(), ends.end(), n) != ends.end();
    ASSERT_EQ(load(cut), boundary ? 0 : QVL_ERR_CONFIG_ITEM) << n;
  }
}

TEST_F(ConfigBlob, CountsAndLengthsPastTheEndAreRefused) {
  const uint32_t big = 0xFFFFFFF0u;
  const struct {
    const char* what;
    std::vector<uint8_t> blob;
  } cases[] = {
      {"point count", words({10, 1, 1, big, 0, 0})},
      {"raw plane pitch x height", words({10, 1, 1, 0, 1, 0x11, 4, 0x10000, 0x10000, 0, 0})},
      {"raw plane pitch beyond 31 bits", words({10, 1, 1, 0, 1, 0x11, 1, 0, 0x80000000u, 0})},
      {"file count", words({10, 1, 1, 0, 2, big})},
      {"file length", words({10, 1, 1, 0, 2, 1, big, 0})},
      {"colour count", words({7, 1, 1, 0, 0, big})},
      {"name length", words({9, 1, 1, 0, 0, 0, 4, big})},
      {"style name", words({29, 200})},
      {"cut tag", {9, 0}},
      {"cut body", words({9, 1, 1, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.blob), QVL_ERR_CONFIG_ITEM) << c.what;
}

// A raw image carries as many planes as its format has (none for a format without a layout);
// the item after it must be read from the word right after the last plane.
TEST_F(ConfigBlob, EachRawFormatCarriesItsNumberOfPlanes) {
  const struct {
    uint32_t format;
    int planes;
  } cases[] = {{0x11, 1}, {0x12, 2}, {0x13, 3}, {0x14, 4}, {0x33, 1}, {0x34, 2}, {0x22, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Contact lens (slot 3), 3 x 2 pixels of pitch 4, plane k filled with k + 1; then soften 40.
    std::vector<uint8_t> b = words({13, 1, 5, 0, cfg::kImageRaw, c.format, 3, 2});
    Item it = item(13, 1, 5);
    it.imageKind = cfg::kImageRaw;
    it.rawFormat = c.format;
    it.rawWidth = 3;
    it.rawHeight = 2;
    for (int k = 0; k < c.planes; ++k) {
      const uint32_t fill = 0x01010101u * static_cast<uint32_t>(k + 1);
      const std::vector<uint8_t> plane = words({4, fill, fill});
      b.insert(b.end(), plane.begin(), plane.end());
      it.planes.push_back(RawPlane{4, std::vector<uint8_t>(8, static_cast<uint8_t>(k + 1))});
    }
    const std::vector<uint8_t> tail = words({0, 9, 1, 40, 0, 0, 0});
    b.insert(b.end(), tail.begin(), tail.end());

    ASSERT_EQ(load(b), 0);
    EXPECT_EQ(out.eSkinSoften.lLevel, 40);
    const QvlModelSlot& s = slot(3);
    EXPECT_EQ(s.u32Format, c.format);
    EXPECT_EQ(s.u32Width, 3u);
    for (int k = 0; k < 4; ++k) {
      if (k < c.planes) {
        ASSERT_NE(s.ppu8Plane[k], nullptr) << k;
        EXPECT_EQ(s.pi32Pitch[k], 4);
        EXPECT_EQ(s.ppu8Plane[k][7], k + 1);
      } else {
        EXPECT_EQ(s.ppu8Plane[k], nullptr) << k;
      }
    }
    // The writer asks for the same number of planes and lays them out alike.
    std::vector<uint8_t> written;
    std::string err;
    ASSERT_TRUE(nce::config_blob::write_blob({it, item(9, 1, 40)}, &written, &err)) << err;
    EXPECT_EQ(written, b);
    it.planes.push_back(RawPlane{4, std::vector<uint8_t>(8, 9)});
    EXPECT_FALSE(nce::config_blob::write_blob({it}, &written, &err));
    EXPECT_EQ(err, "raw image of tag 13 needs " + std::to_string(c.planes) + " planes");
  }
}

TEST_F(ConfigBlob, IgnoredPartsAndRepeatedTags) {
  // Tags without a slot skip a non-zero point count unread; unknown tags are bare words.
  EXPECT_EQ(load(words({9, 1, 30, 5, 9, 0, 1000, 35, 0})), 0);
  EXPECT_EQ(out.eSkinSoften.lLevel, 30);
  // An image kind other than 0, 1 and 2 carries no image.
  EXPECT_EQ(load(words({10, 1, 1, 0, 7, 0})), 0);
  EXPECT_EQ(slot(1).u32Format, 0u);
  // A raw image of format 0 leaves the slot alone (its points are freed: the leak check sees it).
  ASSERT_EQ(load(blob_of({raw_item(13, 1)})), 0);
  Item none = raw_item(13, 2, {{1, 1}, {2, 2}});
  none.rawFormat = 0;
  none.planes.clear();
  ASSERT_EQ(load(blob_of({none})), 0);
  EXPECT_EQ(slot(3).ppu8Plane[0][0], 1);
  EXPECT_EQ(slot(3).lPointNum, 0);
  // The later of two items for one slot wins.
  ASSERT_EQ(load(blob_of({raw_item(14, 3), raw_item(14, 4), item(9, 1, 1), item(9, 1, 2)})), 0);
  EXPECT_EQ(slot(4).ppu8Plane[0][0], 4);
  EXPECT_EQ(out.eSkinSoften.lLevel, 2);
  // A name longer than the slot's is cut to 31 characters.
  Item named = raw_item(15, 1);
  named.name = std::string(40, 'n');
  ASSERT_EQ(load(blob_of({named})), 0);
  EXPECT_EQ(std::string(slot(5).szName), std::string(31, 'n'));
}

TEST_F(ConfigBlob, TextFormOfTheToolGivesTheSameBlob) {
  const std::string text =
      "# a style\n"
      "style Evening Glow\n"
      "soften status=on level=70\n"
      "foundation status=on level=40 colour=0xEAC599\n"
      "item tag=10 status=on level=50 point=10,20 point=30,40 colour=0xFF0000 name=brow raw=0x11:3x2 "
      "plane=4:0102030405060708\n"
      "skip tag=31\n"
      "slender status=off level=10\n";
  std::vector<Item> items;
  std::string err;
  ASSERT_TRUE(nce::config_blob::parse_text(text, "", &items, &err)) << err;
  ASSERT_EQ(items.size(), 6u);
  ASSERT_EQ(load(blob_of(items)), 0);
  EXPECT_STREQ(h->szStyleName, "Evening Glow");
  EXPECT_EQ(out.eSkinSoften.lLevel, 70);
  EXPECT_EQ(out.eFoundation.u32Color, 0xEAC599u);
  EXPECT_TRUE(all_status(out.eSlenderFace.status, 2));
  EXPECT_STREQ(slot(1).szName, "brow");
  EXPECT_EQ(slot(1).pPoints[1].y, 40);
  EXPECT_EQ(slot(1).ppu8Plane[0][7], 8);

  EXPECT_FALSE(nce::config_blob::parse_text("soften level=x\n", "", &items, &err));
  EXPECT_NE(err.find("line 1"), std::string::npos);
  // Points on a tag without a model slot cannot be written.
  ASSERT_TRUE(nce::config_blob::parse_text("item tag=9 point=1,2\n", "", &items, &err));
  std::vector<uint8_t> b;
  EXPECT_FALSE(nce::config_blob::write_blob(items, &b, &err));
}

// The style line's name is the rest of the line without the blanks around it, so a text saved
// with CRLF line ends or trailing tabs names the style the same; blanks inside are kept.
TEST(ConfigBlobText, StyleNameLeavesOutTheBlanksAroundIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"style Evening Glow\n", "Evening Glow"},
      {"style Evening Glow\r\n", "Evening Glow"},
      {"style \tEvening Glow\t\n", "Evening Glow"},
      {"style Evening\tGlow \t \r\n", "Evening\tGlow"},
  };
  for (const auto& [line, name] : cases) {
    std::vector<Item> items;
    std::string err;
    ASSERT_TRUE(nce::config_blob::parse_text(line, "", &items, &err)) << err;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, name) << line;
  }
}

// Each feature name of the text form sets that feature and no other.
TEST_F(ConfigBlob, EachFeatureNameReachesItsOwnFeature) {
  struct Case {
    const char* name;
    const uint8_t* status;
    const int64_t* level;
  };
  const Case cases[] = {
      {"soften", out.eSkinSoften.status, &out.eSkinSoften.lLevel},
      {"bright", out.eSkinBright.status, &out.eSkinBright.lLevel},
      {"foundation", out.eFoundation.status, &out.eFoundation.lLevel},
      {"nose", out.eNoseHighlight.status, &out.eNoseHighlight.lLevel},
      {"eye", out.eEyeEnlargment.status, &out.eEyeEnlargment.lLevel},
      {"smile", out.eSmileDefine.status, &out.eSmileDefine.lLevel},
      {"cheek", out.eCheekLift.status, &out.eCheekLift.lLevel},
      {"slender", out.eSlenderFace.status, &out.eSlenderFace.lLevel},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    std::string err;
    ASSERT_TRUE(nce::config_blob::parse_text(std::string(c.name) + " status=on level=77\n", "", &items, &err)) << err;
    out = QVL_PARAM{};
    ASSERT_EQ(load(blob_of(items)), 0) << c.name;
    for (const Case& other : cases) {
      EXPECT_EQ(all_status(other.status, 1), &other == &c) << c.name << " set " << other.name;
      EXPECT_EQ(*other.level == 77, &other == &c) << c.name << " set " << other.name;
    }
  }
}

// The text's file= names are read beside the text (an absolute name as it stands), and the
// loader hands the decoder those bytes; a name that cannot be read fails the line.
TEST_F(ConfigBlob, TextFilesAreReadFromTheTextFolderAndReachTheDecoder) {
  const std::string dir = ::testing::TempDir() + "/config_blob_files_" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/looks");
  const std::vector<uint8_t> brow = test_file(2, 1, 8, 40), iris = test_file(1, 2, 24, 90);
  for (const auto& [name, bytes] : {std::pair{"/looks/brow.bin", brow}, std::pair{"/iris.bin", iris}})
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<Item> items;
  std::string err;
  ASSERT_TRUE(nce::config_blob::parse_text("item tag=10 status=on level=5 file=brow.bin\n"
                                           "item tag=12 status=on level=5 scramble file=" + dir + "/iris.bin\n",
                                           dir + "/looks", &items, &err))
      << err;
  ASSERT_EQ(load(blob_of(items)), 0);
  ASSERT_EQ(g_decoded.size(), 2u);
  EXPECT_EQ(g_decoded[0], brow);
  EXPECT_EQ(g_decoded[1], iris);  // descrambled by the loader
  EXPECT_EQ(slot(1).u32Width, 2u);
  EXPECT_EQ(slot(2).u32Height, 2u);
  for (const char* line : {"item tag=10 file=missing.bin", "item tag=10 file=."}) {
    EXPECT_FALSE(nce::config_blob::parse_text(std::string(line) + "\n", dir + "/looks", &items, &err)) << line;
    EXPECT_EQ(err.rfind("line 1: cannot read " + dir + "/looks/", 0), 0u) << err;
  }
  std::filesystem::remove_all(dir);
}

// Each refusal of the writer and the text form, with the message the tool prints.
TEST(ConfigBlobText, WriterRefusesItemsTheFormatCannotHold) {
  Item longName;
  longName.tag = 29;
  longName.name = std::string(256, 's');
  Item threePlanes = raw_item(10, 1);
  threePlanes.rawFormat = 0x13;  // three planes, one given
  Item shortPlane = raw_item(10, 1);
  shortPlane.planes[0].bytes.resize(4);  // pitch 4 x height 2 needs 8
  Item colours = item(9, 1, 5);
  colours.colours = {0xFF};
  const struct {
    Item it;
    const char* error;
  } cases[] = {
      {longName, "style name longer than 255 bytes"},
      {threePlanes, "raw image of tag 10 needs 3 planes"},
      {shortPlane, "raw plane of tag 10 is not pitch x height bytes"},
      {colours, "tag 9 takes no colours"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_FALSE(nce::config_blob::write_blob({c.it}, &b, &err)) << c.error;
    EXPECT_EQ(err, c.error);
  }
  longName.name.resize(255);
  std::vector<uint8_t> b;
  std::string err;
  EXPECT_TRUE(nce::config_blob::write_blob({longName}, &b, &err)) << err;
  EXPECT_EQ(b.size(), 8u + 255u);
  std::vector<Item> items;
  EXPECT_FALSE(nce::config_blob::parse_text("soften status=on\nsoften shade=3\n", "", &items, &err));
  EXPECT_EQ(err, "line 2: unknown key 'shade'");
}

// Numbers of the text form are read whole: nothing is cut to 32 bits or read as octal, and
// values outside their field are refused rather than written as something else.
TEST(ConfigBlobText, NumbersMustFitTheirFields) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"soften level=70", true},
      {"soften level=-5", true},
      {"soften level=0x10", true},
      {"soften level=4294967366", false},
      {"soften level=2147483648", false},
      {"soften status=4294967297", false},
      {"soften level=7x", false},
      {"soften level=", false},
      {"soften level=-", false},
      {"item tag=10 point=4294967297,1", false},
      {"item tag=10 point=-2147483648,2147483647", true},
      {"item tag=10 raw=0x100000011:3x2", false},
      {"item tag=10 raw=0x11:3x4294967296", false},
      {"item tag=10 plane=4294967298:00", false},
      {"item tag=10 plane=2147483648:", false},
      {"item tag=10 plane=2147483647:", true},
      {"item tag=10 plane=0:", true},
      {"foundation colour=0xFFFFFFFF", true},
      {"foundation colour=0x100000000", false},
      {"foundation colour=zz", false},
      {"item tag=4294967296", false},
      {"skip tag=29", false},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    std::string err;
    EXPECT_EQ(nce::config_blob::parse_text(std::string(c.line) + "\n", "", &items, &err), c.ok) << c.line << ": " << err;
  }
  std::vector<Item> items;
  std::string err;
  ASSERT_TRUE(nce::config_blob::parse_text("soften level=010\nfoundation colour=EAC599\n", "", &items, &err)) << err;
  EXPECT_EQ(items[0].level, 10);  // decimal, not octal
  EXPECT_EQ(items[1].colours[0], 0xEAC599u);  // colours are hexadecimal with or without 0x
}

// raw=<format>:<w>x<h>: the width's own 0x prefix is not the separator.
TEST(ConfigBlobText, RawSizeTakesDecimalOrHexNumbers) {
  struct Case {
    const char* raw;
    bool ok;
    uint32_t format, w, h;
  };
  const Case cases[] = {
      {"17:4x2", true, 17, 4, 2},
      {"0x11:0x4x2", true, 0x11, 4, 2},
      {"0x11:0X10x2", true, 0x11, 16, 2},
      {"0x11:4x0x2", true, 0x11, 4, 2},
      {"0x11:0x4x0x2", true, 0x11, 4, 2},
      {"0x11:0xAx0XB", true, 0x11, 10, 11},
      // Either side may be zero.
      {"0x11:4x0", true, 0x11, 4, 0},
      {"0x11:0x0x2", true, 0x11, 0, 2},
      {"0x11:0x", false, 0, 0, 0},
      {"0x11:0xx2", false, 0, 0, 0},
      {"0x11:0x4", false, 0, 0, 0},
      {"0x11:4x", false, 0, 0, 0},
      {"0x11:x2", false, 0, 0, 0},
      {"0x11:4X2", false, 0, 0, 0},
      {"0x114x2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    std::string err;
    const std::string line = std::string("item tag=13 raw=") + c.raw + "\n";
    ASSERT_EQ(nce::config_blob::parse_text(line, "", &items, &err), c.ok) << c.raw << ": " << err;
    if (!c.ok) continue;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].rawFormat, c.format) << c.raw;
    EXPECT_EQ(items[0].rawWidth, c.w) << c.raw;
    EXPECT_EQ(items[0].rawHeight, c.h) << c.raw;
  }
}

// The tool reads file= names beside the text file; a text in the root folder must not have them
// read from the working folder.
TEST(ConfigBlobText, FileNamesAreReadBesideTheTextFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"style.txt", "."}, {"looks/style.txt", "looks"}, {"/srv/looks/style.txt", "/srv/looks"}, {"/style.txt", "/"}};
  for (const auto& [path, folder] : cases) EXPECT_EQ(nce::config_blob::text_folder(path), folder) << path;
}

// The writer refuses what the loader would refuse or read differently.
TEST(ConfigBlobText, WriterRefusesPlanesTheLoaderCannotReadAndScramblesTaggedFiles) {
  struct Case {
    uint32_t pitch, height;
    bool ok;
  };
  for (const Case& c : {Case{4, 2, true}, Case{3, 1, false}, Case{0x80000000u, 0, false}, Case{6, 2, true}}) {
    Item it = raw_item(10, 1);
    it.rawHeight = c.height;
    it.planes = {RawPlane{c.pitch, std::vector<uint8_t>(uint64_t{c.pitch} * c.height, 1)}};
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_EQ(nce::config_blob::write_blob({it}, &b, &err), c.ok) << c.pitch << "x" << c.height;
  }
  // A plain file beginning with the scramble tag is scrambled, so the decoder still gets it as it is.
  Item it = item(12, 1, 20);
  it.imageKind = cfg::kImageFiles;
  it.files = {{'N', 'V', 'S', 'x', 'y', 'z'}};
  std::vector<uint8_t> b;
  std::string err;
  ASSERT_TRUE(nce::config_blob::write_blob({it}, &b, &err)) << err;
  QvlCreateOptions opt{};
  opt.fnDecodeImage = &test_decoder;
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, &opt, &h), 0);
  g_decoded.clear();
  QVL_PARAM out{};
  EXPECT_EQ(QVL_LoadParamFromConfig(h, &out, b.data(), static_cast<int64_t>(b.size())), 0);
  ASSERT_EQ(g_decoded.size(), 1u);
  EXPECT_EQ(g_decoded[0], it.files[0]);
  QVL_Release(h);
  g_decoded.clear();
}

// An item carries one image: planes or files that its image kind does not write would be left
// out of a blob reported as written.
TEST(ConfigBlobText, WriterRefusesImageDataItWouldLeaveOut) {
  const char* lines[] = {
      "item tag=13 plane=4:0102030405060708",                    // planes without raw=
      "item tag=13 raw=0:0x4x2 plane=4:0102030405060708",        // planes of a raw image without format
      "item tag=9 plane=4:0102030405060708",                     // planes on a tag without a slot
  };
  for (const char* line : lines) {
    std::vector<Item> items;
    std::vector<uint8_t> b;
    std::string err;
    ASSERT_TRUE(nce::config_blob::parse_text(std::string(line) + "\n", "", &items, &err)) << line << ": " << err;
    EXPECT_FALSE(nce::config_blob::write_blob(items, &b, &err)) << line;
  }
  // file= and raw= on one line: the later key decides the kind, the other's data would go.
  Item rawAndFiles = raw_item(10, 1);
  rawAndFiles.files = {{4, 2, 8, 0}};
  Item filesAndPlanes = raw_item(10, 1);
  filesAndPlanes.imageKind = cfg::kImageFiles;
  filesAndPlanes.files = {{4, 2, 8, 0}};
  for (const Item& it : {rawAndFiles, filesAndPlanes}) {
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_FALSE(nce::config_blob::write_blob({it}, &b, &err)) << it.imageKind;
  }
  // Each kind on its own is still written.
  Item files = item(10, 1, 5);
  files.imageKind = cfg::kImageFiles;
  files.files = {{4, 2, 8, 0}};
  for (const Item& it : {raw_item(10, 1), files}) {
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_TRUE(nce::config_blob::write_blob({it}, &b, &err)) << err;
  }
}

// raw= and file= in one line of the text are refused in either order: a raw image without planes
// would otherwise give way to the files without a word.
TEST(ConfigBlobText, TextRefusesRawAndFileInOneItem) {
  const std::string dir = ::testing::TempDir() + "/config_blob_mixed_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/brow.bin", std::ios::binary) << "abcd";
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"item tag=10 raw=0x11:4x1 file=brow.bin", false},
      {"item tag=10 raw=0:0x4x1 file=brow.bin", false},
      {"item tag=10 file=brow.bin raw=0x11:4x1", false},
      {"item tag=10 file=brow.bin raw=0x11:4x1 plane=4:01020304", false},
      {"item tag=10 file=brow.bin", true},
      {"item tag=10 raw=0x11:4x1 plane=4:01020304", true},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    std::vector<uint8_t> b;
    std::string err;
    const bool written = nce::config_blob::parse_text(std::string(c.line) + "\n", dir, &items, &err) &&
                         nce::config_blob::write_blob(items, &b, &err);
    EXPECT_EQ(written, c.ok) << c.line << ": " << err;
  }
  std::filesystem::remove_all(dir);
}

// Encoded files only go to tags the loader has a decoder for; on any other tag it fails the load.
TEST(ConfigBlobText, WriterRefusesEncodedFilesOnTagsWithoutDecoder) {
  struct Case {
    uint32_t tag;
    bool ok;
  };
  for (const Case& c : {Case{8, false}, Case{21, false}, Case{23, false}, Case{12, true}, Case{34, true}}) {
    Item it = item(c.tag, 1, 5);
    it.imageKind = cfg::kImageFiles;
    it.files = {{1, 2, 3, 4}};
    std::vector<uint8_t> b;
    std::string err;
    EXPECT_EQ(nce::config_blob::write_blob({it}, &b, &err), c.ok) << c.tag;
    if (!c.ok) {
      EXPECT_EQ(err, "tag " + std::to_string(c.tag) + " cannot take encoded files");
    }
  }
}

// Keys the loader would never read (a bare tag word, the style name's layout) are refused, not dropped.
TEST(ConfigBlobText, WriterRefusesKeysTheLoaderWouldDrop) {
  struct Case {
    const char* line;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"item status=on level=70", "line 1: item needs tag="},
      {"item tag=30 status=on level=5 point=1,2 colour=0xff name=x", "line 1: tag 30 has no item body, so 'status=' is not written"},
      {"item tag=30 name=x", "line 1: tag 30 has no item body, so 'name=' is not written"},
      {"skip tag=35 level=9", "line 1: tag 35 has no item body, so 'level=' is not written"},
      {"item tag=29 name=x status=on", "line 1: tag 29 takes only name="},
      {"item tag=29 level=3", "line 1: tag 29 takes only name="},
      {"item tag=29 name=x scramble", "line 1: tag 29 takes only name="},
      {"item tag=29 name=x", nullptr},
      {"item tag=30", nullptr},
      {"item tag=30 scramble", nullptr},
      {"skip tag=31 scramble", nullptr},
      {"skip", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Item> items;
    std::string err;
    const bool ok = nce::config_blob::parse_text(std::string(c.line) + "\n", "", &items, &err);
    EXPECT_EQ(ok, c.error == nullptr) << c.line << ": " << err;
    if (c.error) {
      EXPECT_EQ(err, c.error) << c.line;
    }
  }
  // What is still accepted is written as before: the name of tag 29, one word for a bare tag.
  std::vector<Item> items;
  std::string err;
  ASSERT_TRUE(nce::config_blob::parse_text("item tag=29 name=ab\nskip tag=31\n", "", &items, &err)) << err;
  std::vector<uint8_t> b;
  ASSERT_TRUE(nce::config_blob::write_blob(items, &b, &err)) << err;
  EXPECT_EQ(b, (std::vector<uint8_t>{29, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 31, 0, 0, 0}));
}

TEST(ConfigDescramble, ScrambleAndDescrambleAreInverse) {
  for (size_t n : {0, 1, 2, 5, 200, 201, 202, 203, 500}) {
    std::vector<uint8_t> plain(n);
    for (size_t k = 0; k < n; ++k) plain[k] = static_cast<uint8_t>(k * 7 + 1);
    std::vector<uint8_t> s = nce::config_blob::scramble_file(plain);
    ASSERT_TRUE(cfg::is_scrambled(s.data(), s.size()));
    const uint64_t len = cfg::descramble(s.data(), s.size());
    ASSERT_EQ(len, n);
    s.resize(len);
    EXPECT_EQ(s, plain) << n;
  }
  // Tag dropped, bytes XORed, the pairs of the first bytes swapped.
  std::vector<uint8_t> f(cfg::kFileTag, cfg::kFileTag + 3);
  for (uint8_t b : {1, 2, 3, 4, 5}) f.push_back(b ^ cfg::kXorKey);
  ASSERT_EQ(cfg::descramble(f.data(), f.size()), 5u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  // Untagged files pass unchanged.
  std::vector<uint8_t> plain{'P', 'N', 'G', 0};
  EXPECT_EQ(cfg::descramble(plain.data(), plain.size()), 4u);
  EXPECT_EQ(plain[0], 'P');
}

}  // namespace

// Slot points keep all four bytes of each coordinate, sign included; slot names keep at most 31
// characters and their terminator.
TEST_F(ConfigBlob, SlotPointsAndNamesReadBackWhole) {
  const std::vector<QVL_POINT> pts = {{0x7F6E5D4C, -2}, {-0x01020304, 0x00ABCDEF}};
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (const size_t len : {size_t{30}, size_t{31}, size_t{32}, size_t{40}}) {
    SCOPED_TRACE(len);
    Item it = raw_item(13, 7, pts);  // contact lens, slot 3
    it.name = text.substr(0, len);
    ASSERT_EQ(load(blob_of({it})), 0);
    const QvlModelSlot& s = slot(3);
    ASSERT_EQ(s.lPointNum, 2);
    for (size_t k = 0; k < pts.size(); ++k) {
      EXPECT_EQ(s.pPoints[k].x, pts[k].x) << k;
      EXPECT_EQ(s.pPoints[k].y, pts[k].y) << k;
    }
    EXPECT_EQ(std::string(s.szName, strnlen(s.szName, sizeof s.szName)), text.substr(0, std::min<size_t>(len, 31)));
    EXPECT_EQ(s.bHasImage, 1);
  }
}

// A slot item that brings a name but no image names the slot and leaves its image as it was.
TEST_F(ConfigBlob, ANameWithoutAnImageRenamesTheSlotItKeeps) {
  ASSERT_EQ(load(blob_of({raw_item(14, 9)})), 0);  // catch light, slot 4
  const uint8_t* planes = slot(4).ppu8Plane[0];
  ASSERT_NE(planes, nullptr);
  Item named = item(14, 1, 5);
  named.name = "sparkle";
  ASSERT_EQ(load(blob_of({named})), 0);
  EXPECT_STREQ(slot(4).szName, "sparkle");
  EXPECT_EQ(slot(4).ppu8Plane[0], planes);
  EXPECT_EQ(slot(4).u32Format, 0x11u);
  EXPECT_EQ(slot(4).ppu8Plane[0][0], 9);
}

// The style name keeps at most 63 characters and its terminator.
TEST_F(ConfigBlob, StyleNamesAreCutTo63Characters) {
  std::string text;
  for (int k = 0; k < 80; ++k) text.push_back(static_cast<char>('A' + k % 26));
  for (const size_t len : {size_t{62}, size_t{63}, size_t{64}, size_t{80}}) {
    SCOPED_TRACE(len);
    Item style;
    style.tag = cfg::kTagStyleName;
    style.name = text.substr(0, len);
    ASSERT_EQ(load(blob_of({style})), 0);
    EXPECT_EQ(std::string(h->szStyleName, strnlen(h->szStyleName, sizeof h->szStyleName)),
              text.substr(0, std::min<size_t>(len, 63)));
  }
}
