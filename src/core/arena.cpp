/*
 * Packs small strings back to back into 64 KiB blocks and keeps larger ones whole.
 */
#include "core/arena.h"

#include <cstring>

namespace core {

std::string_view StringArena::store(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > kBlock / 4) return adopt(std::string(s));
  if (s.size() > left_) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    cur_ = blocks_.back().get();
    left_ = kBlock;
  }
  std::memcpy(cur_, s.data(), s.size());
  std::string_view out(cur_, s.size());
  cur_ += s.size();
  left_ -= s.size();
  return out;
}

std::string_view StringArena::adopt(std::string s) {
  // Held by pointer, since a growing vector would otherwise move a short string's inline
  // characters.
  owned_.push_back(std::make_unique<std::string>(std::move(s)));
  return *owned_.back();
}

}  // namespace core
