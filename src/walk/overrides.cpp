// --glob overrides are gitignore lines read with the sense inverted: a line
// that would ignore includes, a "!" line that would re-include excludes.
#include "walk/overrides.h"

#include "walk/gitignore.h"

namespace walk {

struct GlobOverrides::Builder::Impl {
  Gitignore::Builder lines;
};

struct GlobOverrides::Impl {
  Gitignore rules;
};

GlobOverrides::Builder::Builder() : impl_(std::make_unique<Impl>()) {}
GlobOverrides::Builder::~Builder() = default;
GlobOverrides::Builder::Builder(Builder&&) noexcept = default;
GlobOverrides::Builder& GlobOverrides::Builder::operator=(Builder&&) noexcept = default;

core::Status GlobOverrides::Builder::add(std::string_view glob) { return impl_->lines.add_line(glob); }

core::Result<GlobOverrides> GlobOverrides::Builder::build() && {
  auto rules = std::move(impl_->lines).build();
  if (!rules) return std::unexpected(std::move(rules.error()));
  GlobOverrides o;
  o.impl_->rules = std::move(*rules);
  return o;
}

GlobOverrides::GlobOverrides() : impl_(std::make_unique<Impl>()) {}
GlobOverrides::~GlobOverrides() = default;
GlobOverrides::GlobOverrides(GlobOverrides&&) noexcept = default;
GlobOverrides& GlobOverrides::operator=(GlobOverrides&&) noexcept = default;

bool GlobOverrides::keeps_file(std::string_view rel) const { return judge_file(rel) != FileVerdict::Drop; }

GlobOverrides::FileVerdict GlobOverrides::judge_file(std::string_view rel) const {
  switch (impl_->rules.matched(rel, false)) {
    case Verdict::Ignore:
      return FileVerdict::Keep;  // an including glob
    case Verdict::Whitelist:
      return FileVerdict::Drop;  // an excluding one
    case Verdict::None:
      break;
  }
  // Lines that would re-include are our excluding globs; all others include.
  const bool any_including = impl_->rules.whitelist_count() < impl_->rules.size();
  return any_including ? FileVerdict::Drop : FileVerdict::NoOpinion;
}

bool GlobOverrides::drops_directory(std::string_view rel) const {
  return impl_->rules.matched(rel, true) == Verdict::Whitelist;
}

}  // namespace walk
