/*
 * Names the kernel versions and builds the list of runnable ones from the build's macros.
 */
#include "core/platform.h"

namespace core {

std::string_view isa_name(Isa isa) {
  switch (isa) {
    case Isa::Scalar: return "scalar";
    case Isa::Sse2: return "sse2";
    case Isa::Avx2: return "avx2";
    case Isa::Neon: return "neon";
  }
  return "?";
}

std::vector<Isa> available_isas() {
  std::vector<Isa> out = {Isa::Scalar};
#if defined(VELGREP_SSE2)
  out.push_back(Isa::Sse2);
#endif
#if defined(VELGREP_AVX2)
  // Compiled-in AVX2 code may still meet a processor without it, so this is asked at run time.
  if (__builtin_cpu_supports("avx2")) out.push_back(Isa::Avx2);
#endif
#if defined(VELGREP_NEON)
  out.push_back(Isa::Neon);
#endif
  return out;
}

}  // namespace core
