// The version text of `velgrep --version`: the release and the commit the
// binary was built from, written into a generated source at build time.
#pragma once

namespace cli {

// "velgrep X.Y.Z (commit ID)", ID being "unknown" for a build outside git.
extern const char* const kVersionText;

}  // namespace cli
