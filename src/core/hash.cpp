// The hash: four lanes over 64-byte stripes, each lane folding one 16-byte
// pair by a 64 x 64 -> 128-bit multiply whose halves are xored (the mixing
// step of the wyhash family); a tail of fewer than 64 bytes is folded 16
// bytes at a time, zero-padded, and the length goes into the final mix so
// that zero padding cannot make two lengths agree. The lanes are independent
// so the multiplies overlap; one stripe costs about as much as loading it.
#include "core/hash.h"

#include <bit>
#include <cstring>

namespace core {

namespace {

constexpr std::uint64_t kS0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kS1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kS2 = 0x8ebc6af09c88c6e3ull;
constexpr std::uint64_t kS3 = 0x589965cc75374cc3ull;

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

__extension__ typedef unsigned __int128 U128;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const U128 r = static_cast<U128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

}  // namespace

std::uint64_t hash64(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t n = size;
  std::uint64_t a0 = seed ^ kS0, a1 = seed ^ kS1, a2 = seed ^ kS2, a3 = seed ^ kS3;
  while (n >= 64) {
    a0 += mix(load64(p) ^ kS1, load64(p + 8) ^ a0);
    a1 += mix(load64(p + 16) ^ kS2, load64(p + 24) ^ a1);
    a2 += mix(load64(p + 32) ^ kS3, load64(p + 40) ^ a2);
    a3 += mix(load64(p + 48) ^ kS0, load64(p + 56) ^ a3);
    p += 64;
    n -= 64;
  }
  std::uint64_t h = mix(a0 ^ kS2, a1 ^ kS3) ^ mix(a2 ^ kS0, a3 ^ kS1);
  while (n >= 16) {
    h = mix(load64(p) ^ kS1, load64(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  unsigned char tail[16] = {};
  std::memcpy(tail, p, n);
  h = mix(load64(tail) ^ kS2, load64(tail + 8) ^ h);
  return mix(h ^ static_cast<std::uint64_t>(size), kS0 ^ seed);
}

std::uint64_t hash_combine(std::uint64_t h, std::uint64_t value) { return mix(h ^ kS3, value ^ kS1); }

}  // namespace core
