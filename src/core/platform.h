// What this build may use beyond POSIX and plain C++, decided once here at
// compile time. Every Linux call and every vector kernel is a fast path with
// a portable twin beside it; VELGREP_POSIX_ONLY (a CMake option) takes every
// twin, as a build for macOS or another POSIX system without them would.
//
//   VELGREP_LINUX  Linux system calls and glibc extensions (getdents64,
//                  pipe2, memrchr, close_range, sched_getaffinity)
//   VELGREP_SSE2   x86-64 SSE2 kernels (the baseline of every x86-64)
//   VELGREP_AVX2   x86-64 AVX2 kernels, taken only where the processor has them
//   VELGREP_NEON   arm64 Advanced SIMD kernels (the baseline of every arm64)
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#if !defined(VELGREP_POSIX_ONLY)
#if defined(__linux__)
#define VELGREP_LINUX 1
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#define VELGREP_SSE2 1
#define VELGREP_AVX2 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define VELGREP_NEON 1
#endif
#endif

#if defined(VELGREP_NEON)
#include <arm_neon.h>
#endif

namespace core {

// A kernel's versions. Each kernel answers exactly alike in every version
// it has; tests and micro-benchmarks run them side by side.
enum class Isa { Scalar, Sse2, Avx2, Neon };

std::string_view isa_name(Isa isa);

// The versions this build and this processor can run, scalar first.
std::vector<Isa> available_isas();

// The vector version the hot paths use without a run-time choice.
inline constexpr Isa kBaseIsa =
#if defined(VELGREP_NEON)
    Isa::Neon;
#elif defined(VELGREP_SSE2)
    Isa::Sse2;
#else
    Isa::Scalar;
#endif

#if defined(VELGREP_NEON)
// NEON has no byte mask move: narrowing each 16-bit lane by 4 bits leaves
// one nibble per byte of a comparison result, all ones where it held. Bit
// 4k + 3 is set when byte k held, so the first such byte is ctz / 4.
inline std::uint64_t neon_byte_mask(uint8x16_t cmp) {
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(cmp), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888ull;
}
#endif

}  // namespace core
