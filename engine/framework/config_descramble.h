// Scrambling of the image files a configuration blob carries (see config_format.h).
#pragma once

#include <cstdint>

namespace nce::qvl::config {

// True when the file starts with the file tag.
bool is_scrambled(const uint8_t* data, uint64_t len);
// Restores a tagged file in place: the plain bytes end up at data[0..result); an untagged file is
// left alone and its length returned.
uint64_t descramble(uint8_t* data, uint64_t len);
// The inverse on the bytes after the tag (the blob writer puts the tag in front).
void scramble_body(uint8_t* body, uint64_t len);

}  // namespace nce::qvl::config
