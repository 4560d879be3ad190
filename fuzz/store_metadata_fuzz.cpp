// metadata.json on arbitrary text. The fast scanner for the writer's compact
// form and the general reader must agree wherever the scanner answers; what
// either reader accepts must survive a write and a read back unchanged; and
// nothing may crash on any text.
#include <string>

#include "fuzz_input.h"
#include "store/metadata.h"

namespace {

bool same(const store::Metadata& a, const store::Metadata& b) {
  return a.version == b.version && a.root == b.root && a.git_revision == b.git_revision && a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto general = store::detail::parse_metadata_general(text);
  if (auto compact = store::detail::parse_metadata_compact(text)) {
    fuzz::check(general.has_value(), "the compact scanner accepts what the general reader rejects");
    fuzz::check(same(*compact, *general), "the compact scanner and the general reader disagree");
  }

  auto parsed = store::parse_metadata(text);
  fuzz::check(parsed.has_value() == general.has_value(), "parse_metadata and the general reader disagree");
  if (!parsed) {
    fuzz::check(!parsed.error().message().empty(), "error without a message");
    return 0;
  }
  fuzz::check(same(*parsed, *general), "parse_metadata and the general reader give different values");

  const std::string written = store::serialize_metadata(parsed->root, parsed->git_revision, parsed->files);
  auto back = store::detail::parse_metadata_compact(written);
  fuzz::check(back.has_value(), "the compact scanner rejects the writer's own output");
  // The version is not kept by the writer (it always writes 4).
  back->version = parsed->version;
  fuzz::check(same(*back, *parsed), "a written metadata.json reads back differently");
  return 0;
}
