// Light obfuscation of model image files, not protection: the tag marks a file as scrambled, the
// bytes are XORed with one constant and the first byte pairs swapped.
#include "engine/framework/config_descramble.h"

#include <cstring>
#include <utility>

#include "engine/framework/config_format.h"

namespace nce::qvl::config {

namespace {

void swap_pairs(uint8_t* p, uint64_t len) {
  const uint64_t pairs = len <= kSwapAllUpTo ? len / 2 : kSwapPairsMax;
  for (uint64_t k = 0; k < pairs; ++k) std::swap(p[2 * k], p[2 * k + 1]);
}

}  // namespace

bool is_scrambled(const uint8_t* data, uint64_t len) {
  return len >= sizeof kFileTag && std::memcmp(data, kFileTag, sizeof kFileTag) == 0;
}

uint64_t descramble(uint8_t* data, uint64_t len) {
  if (!is_scrambled(data, len)) return len;
  const uint64_t n = len - sizeof kFileTag;
  std::memmove(data, data + sizeof kFileTag, n);
  for (uint64_t k = 0; k < n; ++k) data[k] ^= kXorKey;
  swap_pairs(data, n);
  return n;
}

void scramble_body(uint8_t* body, uint64_t len) {
  swap_pairs(body, len);
  for (uint64_t k = 0; k < len; ++k) body[k] ^= kXorKey;
}

}  // namespace nce::qvl::config
