// Blob writer and the text form parser.
#include "tools/config_blob/blob_writer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/framework/config_descramble.h"
#include "engine/framework/config_format.h"

namespace nce::config_blob {

namespace cfg = nce::qvl::config;

namespace {

// The shifts fix the order as low byte first on any host: 0x0122 goes out as 22 01 00 00.
void put_u32(std::vector<uint8_t>* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b->push_back(static_cast<uint8_t>(v >> (8 * k)));
}
// n is the true length, which the caller has already written ahead of the bytes; the zero filler
// up to pad4(n) is not counted in it.
void put_bytes_padded(std::vector<uint8_t>* b, const uint8_t* p, size_t n) {
  b->insert(b->end(), p, p + n);
  b->resize(b->size() + (cfg::pad4(n) - n), 0);
}

// Appends one record in a fixed order: tag, status, level, points, image, colours, name. Checks
// are made as the words go out, so on false b already ends in part of this item and must be thrown
// away.
bool write_item(const Item& it, bool nameBeforeTag4, std::vector<uint8_t>* b, std::string* error) {
  put_u32(b, it.tag);
  if (it.tag == cfg::kTagStyleName) {
    if (it.name.size() > 255) {
      *error = "style name longer than 255 bytes";
      return false;
    }
    put_u32(b, static_cast<uint32_t>(it.name.size()));
    b->insert(b->end(), it.name.begin(), it.name.end());
    return true;
  }
  // The tag's table entry decides the shape of the record. Without one, the item's other fields
  // are dropped with no message; parse_text refuses such keys earlier, but a caller that builds an
  // Item itself gets no warning.
  const cfg::TagInfo* t = cfg::find_tag(it.tag);
  if (!t) return true;  // a bare tag word
  // Only the data of the item's image kind is written; anything else would silently go missing.
  if ((!it.planes.empty() && (it.imageKind != cfg::kImageRaw || it.rawFormat == 0)) ||
      (!it.files.empty() && it.imageKind != cfg::kImageFiles)) {
    *error = "tag " + std::to_string(it.tag) +
             " has planes or files its image does not hold: planes go with raw= of a non-zero format, files "
             "without raw=";
    return false;
  }
  put_u32(b, static_cast<uint32_t>(it.status));
  put_u32(b, static_cast<uint32_t>(it.level));
  if (t->slot >= 0) {
    put_u32(b, static_cast<uint32_t>(it.points.size()));
    for (const QVL_POINT& p : it.points) {
      put_u32(b, static_cast<uint32_t>(p.x));
      put_u32(b, static_cast<uint32_t>(p.y));
    }
    put_u32(b, it.imageKind);
    if (it.imageKind == cfg::kImageRaw) {
      put_u32(b, it.rawFormat);
      // Format 0 ends the image here: a width or height given with it is not written.
      if (it.rawFormat != 0) {
        put_u32(b, it.rawWidth);
        put_u32(b, it.rawHeight);
        const int planes = cfg::raw_plane_count(it.rawFormat);
        // The plane count is not written, so a reader can only take it from the format; a plane
        // too few or too many would shift every word after it.
        if (static_cast<int>(it.planes.size()) != planes) {
          *error = "raw image of tag " + std::to_string(it.tag) + " needs " + std::to_string(planes) + " planes";
          return false;
        }
        for (const RawPlane& p : it.planes) {
          // Widened to 64 bits before multiplying: a pitch and height of 65536 each would wrap to
          // 0 in 32 bits and let an empty plane through.
          if (p.bytes.size() != uint64_t{p.pitch} * it.rawHeight) {
            *error = "raw plane of tag " + std::to_string(it.tag) + " is not pitch x height bytes";
            return false;
          }
          // The loader refuses wider pitches, and the format keeps items on 4-byte words.
          if (p.pitch > INT32_MAX || p.bytes.size() % 4) {
            *error = "raw plane of tag " + std::to_string(it.tag) +
                     " needs a pitch up to 2147483647 and pitch x height a multiple of 4";
            return false;
          }
          put_u32(b, p.pitch);
          b->insert(b->end(), p.bytes.begin(), p.bytes.end());
        }
      }
    } else if (it.imageKind == cfg::kImageFiles) {
      // The loader fails the whole load on files for a tag it has no decoder for.
      if (!t->decoder) {
        *error = "tag " + std::to_string(it.tag) + " cannot take encoded files";
        return false;
      }
      put_u32(b, static_cast<uint32_t>(it.files.size()));
      for (const std::vector<uint8_t>& f : it.files) {
        // A plain file that happens to begin with the tag would be descrambled by the loader.
        const bool tagged = f.size() >= sizeof cfg::kFileTag && std::equal(cfg::kFileTag, cfg::kFileTag + sizeof cfg::kFileTag, f.begin());
        // A scrambled copy is longer than f by the tag, so the size and padding below are taken
        // from bytes and not from f.
        const std::vector<uint8_t> bytes = it.scrambleFiles || tagged ? scramble_file(f) : f;
        put_u32(b, static_cast<uint32_t>(bytes.size()));
        put_bytes_padded(b, bytes.data(), bytes.size());
      }
    }
  } else {
    if (!it.points.empty() || it.imageKind != cfg::kImageNone) {
      *error = "tag " + std::to_string(it.tag) + " has no model slot for points or an image";
      return false;
    }
    // A zero point count and a zero image kind hold these places, so the words keep the same order
    // with or without a slot.
    put_u32(b, 0);
    put_u32(b, 0);
  }
  if (t->colours) {
    put_u32(b, static_cast<uint32_t>(it.colours.size()));
    for (uint32_t c : it.colours) put_u32(b, c);
  } else if (!it.colours.empty()) {
    *error = "tag " + std::to_string(it.tag) + " takes no colours";
    return false;
  } else {
    put_u32(b, 0);
  }
  // Without a name, a following tag-4 word would be read as this item's name marker.
  if (!it.name.empty() || nameBeforeTag4) {
    // An empty name forced by nameBeforeTag4 becomes the marker and a length of 0, and the tag-4
    // word after it then starts the next item.
    put_u32(b, cfg::kNameMarker);
    put_u32(b, static_cast<uint32_t>(it.name.size()));
    put_bytes_padded(b, reinterpret_cast<const uint8_t*>(it.name.data()), it.name.size());
  }
  return true;
}

enum class Base { kDecimalOrHex, kHex };

// A whole number in [lo, hi]: decimal, or hexadecimal after 0x (always hexadecimal for kHex,
// the 0x then optional). A leading zero is not octal, and nothing is cut to fit.
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t* v, Base base = Base::kDecimalOrHex) {
  size_t at = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) at = 1;
  int radix = base == Base::kHex ? 16 : 10;
  // The prefix is looked for after the sign, so "-0x10" is -16. A lone "0" has nothing behind it
  // and stays a digit.
  if (s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
    radix = 16;
    at += 2;
  }
  // No digits left: this turns away "", "-" and "0x".
  if (at == s.size()) return false;
  __int128 acc = 0;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    acc = acc * radix + d;
    // Checked after each digit, so acc enters the next step at 2^64 or less and the 128-bit sum
    // cannot overflow, however long the text is.
    if (acc > (__int128{1} << 64)) return false;
  }
  // The sign comes in before the range check, so -2147483648 passes a lower bound of INT32_MIN.
  if (negative) acc = -acc;
  if (acc < lo || acc > hi) return false;
  *v = static_cast<int64_t>(acc);
  return true;
}

// Takes two digits at a time: "1FA0" gives 31 and 160. An empty text succeeds with no bytes, an
// odd length fails at once, and a bad pair leaves the bytes before it in out.
bool parse_hex_bytes(const std::string& s, std::vector<uint8_t>* out) {
  if (s.size() % 2) return false;
  for (size_t k = 0; k < s.size(); k += 2) {
    int64_t v;
    if (!parse_int(s.substr(k, 2), 0, 255, &v, Base::kHex)) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

const std::map<std::string, uint32_t>& feature_tags() {
  static const std::map<std::string, uint32_t> m = {{"bright", 6}, {"foundation", 7}, {"soften", 9},
                                                     {"nose", 24},  {"eye", 25},        {"smile", 26},
                                                     {"cheek", 27}, {"slender", 28}};
  return m;
}

// Applies one key=value to the item. A repeated single-value key overwrites the earlier one, while
// point, colour, plane and file add to their lists. Failures set *why and return false in one
// expression through the comma operator; parse_text puts the line number in front.
bool parse_key(const std::string& key, const std::string& val, const std::string& baseDir, Item* it,
               std::string* why) {
  int64_t v = 0;
  if (key == "tag") {
    if (!parse_int(val, 0, UINT32_MAX, &v)) return *why = "bad tag", false;
    it->tag = static_cast<uint32_t>(v);
  } else if (key == "status") {
    // Off is 2, not 0, so status=off and status=0 give different blobs.
    if (val == "on") v = 1;
    else if (val == "off") v = 2;
    else if (!parse_int(val, INT32_MIN, INT32_MAX, &v)) return *why = "bad status", false;
    it->status = static_cast<int32_t>(v);
  } else if (key == "level") {
    if (!parse_int(val, INT32_MIN, INT32_MAX, &v)) return *why = "bad level", false;
    it->level = static_cast<int32_t>(v);
  } else if (key == "point") {
    const size_t comma = val.find(',');
    int64_t x = 0, y = 0;
    if (comma == std::string::npos || !parse_int(val.substr(0, comma), INT32_MIN, INT32_MAX, &x) ||
        !parse_int(val.substr(comma + 1), INT32_MIN, INT32_MAX, &y))
      return *why = "bad point", false;
    it->points.push_back(QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)});
  } else if (key == "colour") {
    if (!parse_int(val, 0, UINT32_MAX, &v, Base::kHex)) return *why = "bad colour", false;
    it->colours.push_back(static_cast<uint32_t>(v));
  } else if (key == "name") {
    it->name = val;
  } else if (key == "raw") {
    // The separator is the first 'x' after the width's own 0x prefix, if it has one.
    const size_t colon = val.find(':');
    size_t x = std::string::npos;
    if (colon != std::string::npos) {
      const size_t w0 = colon + 1;
      // In "0x2:0x10x8" the colon is at 3 and the width starts at 4. The search starts at 6,
      // behind the 0x, and finds the x at 8, giving width 16 and height 8.
      const bool hexWidth = val.size() > w0 + 1 && val[w0] == '0' && (val[w0 + 1] == 'x' || val[w0 + 1] == 'X');
      x = val.find('x', hexWidth ? w0 + 2 : w0);
    }
    int64_t f, w, h;
    if (colon == std::string::npos || x == std::string::npos || !parse_int(val.substr(0, colon), 0, UINT32_MAX, &f) ||
        !parse_int(val.substr(colon + 1, x - colon - 1), 0, UINT32_MAX, &w) ||
        !parse_int(val.substr(x + 1), 0, UINT32_MAX, &h))
      return *why = "bad raw image", false;
    it->imageKind = cfg::kImageRaw;
    it->rawFormat = static_cast<uint32_t>(f);
    it->rawWidth = static_cast<uint32_t>(w);
    it->rawHeight = static_cast<uint32_t>(h);
  } else if (key == "plane") {
    const size_t colon = val.find(':');
    RawPlane p;
    // The byte count is not held against the pitch here, since raw= with the height may follow
    // later on the line; write_item does it.
    if (colon == std::string::npos || !parse_int(val.substr(0, colon), 0, INT32_MAX, &v) ||
        !parse_hex_bytes(val.substr(colon + 1), &p.bytes))
      return *why = "bad plane", false;
    p.pitch = static_cast<uint32_t>(v);
    it->planes.push_back(std::move(p));
  } else if (key == "file") {
    std::vector<uint8_t> bytes;
    std::string path = val;
    // An absolute path stands as it is. An empty value is joined too and so names the folder
    // itself, which read_file refuses.
    if (!baseDir.empty() && (val.empty() || val[0] != '/'))
      path = baseDir.back() == '/' ? baseDir + val : baseDir + "/" + val;
    if (!read_file(path, &bytes)) return *why = "cannot read " + path, false;
    it->imageKind = cfg::kImageFiles;
    it->files.push_back(std::move(bytes));
  } else {
    return *why = "unknown key '" + key + "'", false;
  }
  return true;
}

}  // namespace

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/".
std::string text_folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // An empty folder would mean the working folder.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  // A directory opens as a stream and then fails with an exception on the first read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The tag stays readable in front and only the bytes after it are scrambled, in place in the copy,
// so the result is longer than the file by the tag.
std::vector<uint8_t> scramble_file(const std::vector<uint8_t>& file) {
  // Sized once: GCC 12 at -O3 reads an insert after the tag as an overflow.
  std::vector<uint8_t> out(sizeof cfg::kFileTag + file.size());
  std::copy(cfg::kFileTag, cfg::kFileTag + sizeof cfg::kFileTag, out.begin());
  std::copy(file.begin(), file.end(), out.begin() + sizeof cfg::kFileTag);
  cfg::scramble_body(out.data() + sizeof cfg::kFileTag, file.size());
  return out;
}

// The blob is the items' records end to end, with no header or count. On false it still holds what
// was written so far, so use it only after true.
bool write_blob(const std::vector<Item>& items, std::vector<uint8_t>* blob, std::string* error) {
  blob->clear();
  for (size_t k = 0; k < items.size(); ++k) {
    const bool tag4Next = k + 1 < items.size() && items[k + 1].tag == cfg::kNameMarker;
    if (!write_item(items[k], tag4Next, blob, error)) return false;
  }
  return true;
}

bool parse_text(const std::string& text, const std::string& baseDir, std::vector<Item>* items, std::string* error) {
  items->clear();
  std::istringstream lines(text);
  std::string line;
  for (int no = 1; std::getline(lines, line); ++no) {
    // The cut comes before any splitting, so a # inside a name or path also ends the line.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string head;
    // Blank and comment-only lines give no item but still count in no, so messages match the text
    // file's own numbering.
    if (!(words >> head)) continue;
    const std::string where = "line " + std::to_string(no) + ": ";
    Item it;
    if (head == "style") {
      std::string rest;
      // Takes the rest with its inner spaces. The loop below drops trailing blanks and the \r of a
      // CRLF file.
      std::getline(words >> std::ws, rest);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
      it.tag = cfg::kTagStyleName;
      it.name = rest;
      items->push_back(std::move(it));
      continue;
    }
    const auto feature = feature_tags().find(head);
    if (feature != feature_tags().end()) it.tag = feature->second;
    else if (head != "item" && head != "skip") return *error = where + "unknown item '" + head + "'", false;
    std::string word;
    bool hasTag = false, scramble = false;
    std::string otherKey;  // the first key besides tag=, kept to refuse it where the loader reads none
    bool hasNonName = false;
    bool hasRaw = false, hasFile = false;
    // Splitting at white space is why a name= or file= value cannot hold a space; it also swallows
    // a \r at the line's end.
    while (words >> word) {
      if (word == "scramble") {
        it.scrambleFiles = true;
        scramble = true;
        continue;
      }
      const size_t eq = word.find('=');
      std::string why;
      if (eq == std::string::npos) return *error = where + "expected key=value, got '" + word + "'", false;
      const std::string key = word.substr(0, eq);
      if (key == "tag") hasTag = true;
      else {
        hasRaw |= key == "raw";
        hasFile |= key == "file";
        if (otherKey.empty()) otherKey = key;
        if (key != "name") hasNonName = true;
      }
      if (!parse_key(key, word.substr(eq + 1), baseDir, &it, &why)) return *error = where + why, false;
    }
    // The later of the two keys decides the image kind; the other's image would be left out.
    if (hasRaw && hasFile) return *error = where + "raw= and file= in one item: an item holds one kind of image", false;
    // Checked only after the whole line is read, since tag= may stand anywhere in it.
    if (head == "skip" && (cfg::find_tag(it.tag) || it.tag == cfg::kTagStyleName))
      return *error = where + "tag has an item body", false;
    if (head == "item" && !hasTag) return *error = where + "item needs tag=", false;
    if (it.tag == cfg::kTagStyleName && feature == feature_tags().end()) {
      // The loader reads only the name of a style-name item.
      if (hasNonName || scramble) return *error = where + "tag 29 takes only name=", false;
    } else if (!cfg::find_tag(it.tag) && !otherKey.empty()) {
      // A tag without a body is one bare word: the loader would never see the rest.
      return *error = where + "tag " + std::to_string(it.tag) + " has no item body, so '" + otherKey +
                      "=' is not written",
             false;
    }
    // Reached only when the checks above have passed, so a refused line adds no item; those of
    // earlier lines stay in the list.
    items->push_back(std::move(it));
  }
  return true;
}

}  // namespace nce::config_blob
