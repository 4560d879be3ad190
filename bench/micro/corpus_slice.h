// A slice of real source text for micro-benchmarks: the files below a
// directory of the Linux kernel corpus (bench/prepare-corpora), concatenated
// up to a byte budget. Generated text would flatter the branch predictor.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace benchcorpus {

inline std::string source_slice(std::size_t budget = 32u << 20, const char* sub = "kernel") {
  const char* env = std::getenv("VELGREP_CORPUS");
  std::filesystem::path root = env ? env : std::string(VELGREP_SOURCE_DIR) + "/bench/corpora/linux";
  root /= sub;
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && out.size() < budget; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const auto ext = it->path().extension();
    if (ext != ".c" && ext != ".h") continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    out += ss.str();
  }
  return out;
}

}  // namespace benchcorpus
