// How file contents enter the system: `looks_binary` keeps binary files out of
// the file lists, `read_text` is the one way contents are read for indexing
// and for verifying search candidates.
#pragma once

#include <string>

#include "core/error.h"

namespace walk {

// True when the file is to be treated as binary: one read of at most 8192
// bytes holds a NUL byte, or the file cannot be opened or read.
bool looks_binary(const std::string& path);

// The whole file as text, validated as UTF-8 all or nothing. Errors carry the
// context "reading {path}".
core::Result<std::string> read_text(const std::string& path);

}  // namespace walk
