// The program's side of the general metadata reader: loads the plug-in on
// first use and reads what it returns.
#include <dlfcn.h>
#include <unistd.h>

#include "core/platform.h"
#include "store/metadata.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace store::detail {

namespace {

using ToCompact = int (*)(const char*, std::size_t, char**, std::size_t*);
using Free = void (*)(char*);

struct Plugin {
  ToCompact to_compact = nullptr;
  Free release = nullptr;
  std::string error;
};

constexpr const char* kName = "libvelgrep-json.so";

// The path of the running executable, or "" when the system does not say.
std::string executable_path() {
  char exe[4096];
#if defined(VELGREP_LINUX)
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
#elif defined(__APPLE__)
  std::uint32_t size = sizeof exe;
  return _NSGetExecutablePath(exe, &size) == 0 ? std::string(exe) : std::string();
#else
  // The object that holds this function's data: the executable, named as it
  // was started.
  static const char anchor = 0;
  Dl_info info;
  (void)exe;
  return ::dladdr(&anchor, &info) != 0 && info.dli_fname ? std::string(info.dli_fname) : std::string();
#endif
}

// Beside the executable first (by its absolute path: a run path of $ORIGIN
// is not honoured when a sanitizer runtime intercepts dlopen), then wherever
// the dynamic loader finds it.
void* open_plugin() {
  std::string path = executable_path();
  if (const auto slash = path.rfind('/'); slash != std::string::npos) {
    path.resize(slash + 1);
    path += kName;
    if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return ::dlopen(kName, RTLD_NOW | RTLD_LOCAL);
}

const Plugin& plugin() {
  static const Plugin p = [] {
    Plugin out;
    void* handle = open_plugin();
    if (handle) {
      out.to_compact = reinterpret_cast<ToCompact>(::dlsym(handle, "velgrep_json_to_compact"));
      out.release = reinterpret_cast<Free>(::dlsym(handle, "velgrep_json_free"));
    }
    if (!out.to_compact || !out.release) {
      const char* why = ::dlerror();
      out.error = why ? why : "entry points missing";
    }
    return out;
  }();
  return p;
}

}  // namespace

core::Result<Metadata> parse_metadata_general(std::string_view text) {
  const Plugin& p = plugin();
  if (!p.to_compact) return core::fail("cannot load the JSON reader libvelgrep-json.so: {}", p.error);
  char* out = nullptr;
  std::size_t len = 0;
  const int rc = p.to_compact(text.data(), text.size(), &out, &len);
  if (rc == 2 || !out) return core::fail("out of memory reading metadata");
  std::string result(out, len);
  p.release(out);
  if (rc != 0) return core::fail(std::move(result));
  auto md = parse_metadata_compact(std::move(result));
  // The plug-in writes only what the compact reader takes, except text that
  // is not UTF-8 after unescaping, which the reader rejects.
  if (!md) return core::fail("stream did not contain valid UTF-8");
  return std::move(*md);
}

}  // namespace store::detail
