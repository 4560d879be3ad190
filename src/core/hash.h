// A fast 64-bit hash of bytes, for telling damaged or mismatched files from
// intact ones. Not a cryptographic hash: it guards against accidents (torn
// writes, flipped bits, files of two different writes side by side), not
// against an adversary who can write the files anyway.
//
// The value is fixed by this definition on every platform (little-endian
// loads, no processor-specific path), because it is stored on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace core {

std::uint64_t hash64(const void* data, std::size_t size, std::uint64_t seed = 0);

inline std::uint64_t hash64(std::string_view bytes, std::uint64_t seed = 0) {
  return hash64(bytes.data(), bytes.size(), seed);
}
inline std::uint64_t hash64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0) {
  return hash64(bytes.data(), bytes.size(), seed);
}

// Folds one more 64-bit value into a running hash.
std::uint64_t hash_combine(std::uint64_t h, std::uint64_t value);

}  // namespace core
