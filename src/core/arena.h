// Stable storage for many small strings: views handed out stay valid for the
// arena's life, also when the arena itself is moved. Loading an index keeps
// tens of thousands of paths as views into one buffer instead of one heap
// string each.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class StringArena {
 public:
  StringArena() = default;
  StringArena(StringArena&&) = default;
  StringArena& operator=(StringArena&&) = default;

  // Copies `s` into the arena.
  std::string_view store(std::string_view s);

  // Takes ownership of `s` without copying; views into the result stay valid.
  std::string_view adopt(std::string s);

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::unique_ptr<std::string>> owned_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace core
