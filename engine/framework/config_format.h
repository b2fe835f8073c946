// Layout of the configuration blob shared by the loader and the blob writer tool: item tags, the
// per-tag table, image kinds and the constants of the file scrambling.
#pragma once

#include <cstdint>

namespace nce::qvl::config {

// Scrambled image files start with this tag; the bytes after it are XORed with kXorKey. Both are
// this engine's own choice: only files made by tools/config_blob carry them.
inline constexpr uint8_t kFileTag[3] = {'N', 'V', 'S'};
inline constexpr uint8_t kXorKey = 0xA5;
// Pairs swapped at the front of a scrambled file: all of them up to this length, 100 beyond.
inline constexpr uint64_t kSwapAllUpTo = 201;
inline constexpr uint64_t kSwapPairsMax = 100;

// The word that announces an optional item name.
inline constexpr uint32_t kNameMarker = 4;
inline constexpr uint32_t kTagStyleName = 29;

enum ImageKind : uint32_t { kImageNone = 0, kImageRaw = 1, kImageFiles = 2 };
// At most this many encoded files are decoded per item (one per plane).
inline constexpr uint32_t kMaxDecodedFiles = 4;
// Colour words kept per item.
inline constexpr uint32_t kMaxColours = 4;

// Where an item's status and level go.
enum Target : uint8_t {
  kMakeup,  // parsed and dropped
  kSoften,
  kBright,
  kFoundation,
  kNose,
  kEye,
  kSmile,
  kCheek,
  kSlender,
  kExtraValue,  // a makeup value whose level counts only when every status is 1
};

struct TagInfo {
  uint32_t tag;
  Target target;
  bool level;    // the item's level is taken
  bool colours;  // the colour list is read
  int8_t slot;   // model slot of the context, -1 none
  bool decoder;  // encoded files may be decoded
  const char* logName;  // "Model From Config <name>: ..." after the item, or null
};

// Every tag with an item body. Tag 29 (style name) has its own layout; any other tag is a bare
// 4-byte word.
inline constexpr TagInfo kTags[] = {
    {1, kMakeup, false, false, -1, false, nullptr},
    {2, kMakeup, false, false, -1, false, nullptr},
    {3, kMakeup, true, false, -1, false, nullptr},
    {4, kMakeup, true, false, -1, false, nullptr},
    {5, kMakeup, true, false, -1, false, nullptr},
    {6, kBright, true, false, -1, false, nullptr},
    {7, kFoundation, true, true, -1, false, nullptr},
    {8, kMakeup, true, false, 0, false, nullptr},
    {9, kSoften, true, false, -1, false, nullptr},
    {10, kMakeup, true, true, 1, true, "Eyebrow"},
    {11, kExtraValue, true, false, -1, false, nullptr},
    {12, kMakeup, true, true, 2, true, "IrisColor"},
    {13, kMakeup, true, false, 3, true, "ContactLen"},
    {14, kMakeup, true, false, 4, true, "CatchLight"},
    {15, kMakeup, true, true, 5, true, "Eyeline Upper"},
    {16, kMakeup, false, false, 6, true, "Eyeline Lower"},
    {17, kMakeup, true, true, 7, true, "Eyelash Upper"},
    {18, kMakeup, false, false, 8, true, nullptr},
    {19, kMakeup, true, true, 9, true, "EyeShadow"},
    {20, kMakeup, true, true, 12, true, "Blush"},
    {21, kMakeup, true, true, 13, false, nullptr},
    {22, kExtraValue, true, false, -1, false, nullptr},
    {23, kMakeup, true, false, 14, false, "LipTattoos"},
    {24, kNose, true, false, -1, false, nullptr},
    {25, kEye, true, false, -1, false, nullptr},
    {26, kSmile, true, false, -1, false, nullptr},
    {27, kCheek, true, false, -1, false, nullptr},
    {28, kSlender, true, false, -1, false, nullptr},
    {33, kMakeup, true, false, -1, false, nullptr},
    {34, kMakeup, true, false, 15, true, nullptr},
};

inline constexpr const TagInfo* find_tag(uint32_t tag) {
  for (const TagInfo& t : kTags)
    if (t.tag == tag) return &t;
  return nullptr;
}

// Planes of a raw model image by its format word (0x11..0x14: 1..4 grey planes; 0x33 one 24-bit
// plane; 0x34 two planes; anything else none).
inline constexpr int raw_plane_count(uint32_t format) {
  switch (format) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0x13: return 3;
    case 0x14: return 4;
    case 0x33: return 1;
    case 0x34: return 2;
    default: return 0;
  }
}
inline constexpr uint32_t kRawGrey1 = 0x11;
inline constexpr uint32_t kRaw24 = 0x33;

inline constexpr uint64_t pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

}  // namespace nce::qvl::config
