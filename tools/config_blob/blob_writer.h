// Writer of configuration blobs: the inverse of QVL_LoadParamFromConfig. Items are written from
// records or from the plain text form below.
//
// Text form, one item per line, '#' starts a comment:
//   style Soft Glow                        style name (tag 29), the rest of the line
//   soften status=on level=70              a feature by name: soften bright foundation nose eye
//                                          smile cheek slender
//   item tag=10 status=on level=50 ...     any tag by number (tag= required); tag 29 takes only
//                                          name=, a tag without an item body only tag= and scramble
//   skip tag=31                            a bare tag word
// Keys of an item: status=on|off|<n>  level=<n>  point=<x>,<y> (repeat)  colour=<hex> (repeat)
//   Numbers are decimal or 0x hexadecimal and must fit their field; colours are always hexadecimal.
//   name=<text without spaces>  raw=<format>:<w>x<h> with plane=<pitch>:<hex bytes> (repeat)
//   file=<path> (repeat; encoded image files, relative to the text file, only on tags with a
//   decoder: 10, 12-20, 34)  scramble (the files)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvale/qvl_types.h"

namespace nce::config_blob {

struct RawPlane {
  uint32_t pitch = 0;
  std::vector<uint8_t> bytes;  // pitch x height
};

struct Item {
  uint32_t tag = 0;
  int32_t status = 0;
  int32_t level = 0;
  std::vector<QVL_POINT> points;  // tags with a model slot
  uint32_t imageKind = 0;         // 0 none, 1 raw planes, 2 encoded files
  uint32_t rawFormat = 0, rawWidth = 0, rawHeight = 0;
  std::vector<RawPlane> planes;
  std::vector<std::vector<uint8_t>> files;
  bool scrambleFiles = false;
  std::vector<uint32_t> colours;  // tags that take colours
  std::string name;               // item name; for tag 29 the style name
};

// The blob of the items; false with a message for an item the format cannot hold.
bool write_blob(const std::vector<Item>& items, std::vector<uint8_t>* blob, std::string* error);

// Items of the text form; files are read relative to baseDir.
bool parse_text(const std::string& text, const std::string& baseDir, std::vector<Item>* items, std::string* error);

// The folder that the file= names of the text file at `path` are relative to.
std::string text_folder(const std::string& path);

// The bytes of a regular file; false for anything else or a failed read.
bool read_file(const std::string& path, std::vector<uint8_t>* out);

// A scrambled copy of an image file, as the loader's descrambler expects it.
std::vector<uint8_t> scramble_file(const std::vector<uint8_t>& file);

}  // namespace nce::config_blob
