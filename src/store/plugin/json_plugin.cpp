// The entry points of libvelgrep-json.so: the general metadata reader behind
// a C interface, so that no C++ object crosses between the program and the
// plug-in (each has its own copy of the C++ runtime).
#include <cstdlib>
#include <cstring>

#include "store/metadata.h"

#define VELGREP_EXPORT extern "C" __attribute__((visibility("default")))

namespace store::detail {

// Inside the plug-in the general reader is simply the simdjson one.
core::Result<Metadata> parse_metadata_general(std::string_view text) { return read_general_form(text); }

}  // namespace store::detail

namespace {

char* copy_out(const std::string& s, std::size_t* len) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  *len = s.size();
  return out;
}

}  // namespace

// Reads metadata.json text in any accepted form. Returns 0 and the compact
// form in *out, or 1 and the error text in *out, or 2 when out of memory.
// Free *out with velgrep_json_free.
VELGREP_EXPORT int velgrep_json_to_compact(const char* text, std::size_t len, char** out, std::size_t* out_len) {
  auto md = store::detail::read_general_form(std::string_view(text, len));
  const std::string result = md ? store::serialize_metadata(md->root, md->git_revision, md->files, md->version)
                                : md.error().message();
  *out = copy_out(result, out_len);
  if (!*out) return 2;
  return md ? 0 : 1;
}

VELGREP_EXPORT void velgrep_json_free(char* p) { std::free(p); }
