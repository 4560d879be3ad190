// The general metadata.json reader, for every form the compact scanner
// declines: any key order, unknown keys (skipped, but still checked to be
// valid JSON), array forms, whitespace, every JSON escape.
//
// It walks the text with simdjson's on-demand API rather than building a
// DOM, because on-demand knows where in the text each token lies, so errors
// can name a line and column. On-demand checks only what is visited, so
// unknown values are visited in full: the whole text is validated.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <limits>

#include "store/metadata.h"

namespace store {

namespace {

namespace od = simdjson::ondemand;

// How deep unknown values may nest. Well below the parser's own limit
// (1024), which it does not enforce by itself when iterating on demand.
constexpr int kMaxDepth = 128;

class GeneralReader {
 public:
  explicit GeneralReader(std::string_view text) : padded_(text), text_(padded_.data(), text.size()) {}

  core::Result<Metadata> read() {
    if (auto e = parser_.iterate(padded_).get(doc_)) return json_error(e, nullptr);
    od::json_type type;
    if (auto e = doc_.type().get(type)) return json_error(e, here());
    std::string_view token;
    if (auto e = doc_.raw_json_token().get(token)) return json_error(e, here());
    const char* start = token.data();
    core::Status st;
    if (type == od::json_type::object) {
      od::object obj;
      if (auto e = doc_.get_object().get(obj)) return json_error(e, start);
      st = read_root_object(obj);
    } else if (type == od::json_type::array) {
      od::array arr;
      if (auto e = doc_.get_array().get(arr)) return json_error(e, start);
      st = read_root_array(arr);
    } else {
      return fail_at("invalid type: expected an object or an array", start);
    }
    if (!st) return core::fail(std::move(st.error()));
    const char* rest;
    if (doc_.current_location().get(rest) == simdjson::SUCCESS) return fail_at("trailing characters", rest);
    return std::move(md_);
  }

 private:
  // ---- positions and errors ----

  std::string position(const char* p) const {
    const std::size_t off = std::min(static_cast<std::size_t>(p - text_.data()), text_.size());
    const std::string_view before = text_.substr(0, off);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    const std::size_t col = off - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
    return fmt::format(" at line {} column {}", line, col);
  }

  // The token the iterator stands on; the end of the text once it is past the last.
  const char* here() {
    const char* p;
    if (doc_.current_location().get(p) != simdjson::SUCCESS) return text_.data() + text_.size();
    return p;
  }

  // The closing bracket just consumed: the last non-blank byte before here().
  const char* just_closed() {
    const char* p = here();
    while (p > text_.data() && is_blank(p[-1])) --p;
    return p > text_.data() ? p - 1 : p;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  std::unexpected<core::Error> fail_at(std::string message, const char* p) const {
    return core::fail(message + (p ? position(p) : std::string()));
  }

  std::unexpected<core::Error> json_error(simdjson::error_code e, const char* p) const {
    std::string msg = simdjson::error_message(e);
    if (!msg.empty() && msg.back() == '.') msg.pop_back();
    return fail_at("invalid JSON: " + msg, p);
  }

  // A getter failed: a value of the wrong kind is a type error, anything
  // else is malformed JSON.
  std::unexpected<core::Error> value_error(simdjson::error_code e, std::string_view field, std::string_view want,
                                           const char* p) const {
    if (e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE) {
      return fail_at(fmt::format("invalid type for `{}`: expected {}", field, want), p);
    }
    return json_error(e, p);
  }

  // ---- values ----

  static const char* start_of(od::value& v) { return v.raw_json_token().data(); }

  core::Result<std::uint64_t> u64(od::value& v, std::string_view field, std::uint64_t max, std::string_view want) {
    const char* p = start_of(v);
    std::uint64_t n;
    if (auto e = v.get_uint64().get(n)) return value_error(e, field, want, p);
    if (n > max) return fail_at(fmt::format("invalid type for `{}`: expected {}", field, want), p);
    return n;
  }

  core::Result<std::string_view> string(od::value& v, std::string_view field) {
    const char* p = start_of(v);
    std::string_view s;
    if (auto e = v.get_string().get(s)) return value_error(e, field, "a string", p);
    return s;
  }

  core::Status optional_string(od::value& v, std::string_view field, std::optional<std::string>& out) {
    const char* p = start_of(v);
    od::json_type type;
    if (auto e = v.type().get(type)) return json_error(e, p);
    if (type == od::json_type::null) {
      bool null = false;
      if (auto e = v.is_null().get(null)) return json_error(e, p);
      if (!null) return json_error(simdjson::N_ATOM_ERROR, p);
      out.reset();
      return {};
    }
    if (type != od::json_type::string) {
      return fail_at(fmt::format("invalid type for `{}`: expected a string or null", field), p);
    }
    auto s = string(v, field);
    if (!s) return core::fail(std::move(s.error()));
    out.emplace(*s);
    return {};
  }

  // Visits a value we have no use for, so that it is validated like the rest.
  core::Status skip(od::value& v, int depth) {
    const char* p = start_of(v);
    if (depth > kMaxDepth) return fail_at("recursion limit exceeded", p);
    od::json_type type;
    if (auto e = v.type().get(type)) return json_error(e, p);
    switch (type) {
      case od::json_type::object: {
        od::object obj;
        if (auto e = v.get_object().get(obj)) return json_error(e, p);
        for (auto fr : obj) {
          od::field f;
          std::string_view key;
          if (auto e = std::move(fr).get(f)) return json_error(e, here());
          if (auto e = f.unescaped_key().get(key)) return json_error(e, here());
          if (auto st = skip(f.value(), depth + 1); !st) return st;
        }
        return {};
      }
      case od::json_type::array: {
        od::array arr;
        if (auto e = v.get_array().get(arr)) return json_error(e, p);
        for (auto er : arr) {
          od::value elem;
          if (auto e = std::move(er).get(elem)) return json_error(e, here());
          if (auto st = skip(elem, depth + 1); !st) return st;
        }
        return {};
      }
      case od::json_type::string: {
        std::string_view s;
        if (auto e = v.get_string().get(s)) return json_error(e, p);
        return {};
      }
      case od::json_type::number: {
        od::number n;
        if (auto e = v.get_number().get(n)) return json_error(e, p);
        return {};
      }
      case od::json_type::boolean: {
        bool b;
        if (auto e = v.get_bool().get(b)) return json_error(e, p);
        return {};
      }
      case od::json_type::null: {
        bool null = false;
        if (auto e = v.is_null().get(null)) return json_error(e, p);
        if (!null) return json_error(simdjson::N_ATOM_ERROR, p);
        return {};
      }
    }
    return json_error(simdjson::TAPE_ERROR, p);
  }

  // ---- the record ----

  // Runs `on_field(index, value)` for each key of `names` found in `obj`;
  // other keys are skipped. A key seen twice is an error, and so is a
  // missing one unless its bit is set in `optional`.
  template <std::size_t N, class F>
  core::Status fields(od::object& obj, const std::array<std::string_view, N>& names, unsigned optional,
                      F&& on_field) {
    std::array<bool, N> seen{};
    for (auto fr : obj) {
      od::field f;
      if (auto e = std::move(fr).get(f)) return json_error(e, here());
      const char* kp = f.key().raw() - 1;
      std::string_view key;
      if (auto e = f.unescaped_key().get(key)) return json_error(e, kp);
      const auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) {
        if (auto st = skip(f.value(), 1); !st) return st;
        continue;
      }
      const auto i = static_cast<std::size_t>(it - names.begin());
      if (seen[i]) return fail_at(fmt::format("duplicate field `{}`", names[i]), kp);
      seen[i] = true;
      if (auto st = on_field(i, f.value()); !st) return st;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !(optional >> i & 1)) {
        return fail_at(fmt::format("missing field `{}`", names[i]), just_closed());
      }
    }
    return {};
  }

  // Runs `on_element(index, value)` for the first `n` elements; an array of
  // another length is an error (the rest are still validated first).
  template <class F>
  core::Status elements(od::array& arr, std::size_t n, F&& on_element) {
    std::size_t count = 0;
    for (auto er : arr) {
      od::value v;
      if (auto e = std::move(er).get(v)) return json_error(e, here());
      if (count < n) {
        if (auto st = on_element(count, v); !st) return st;
      } else if (auto st = skip(v, 1); !st) {
        return st;
      }
      ++count;
    }
    if (count != n) {
      return fail_at(fmt::format("invalid length {}, expected an array of {} elements", count, n), just_closed());
    }
    return {};
  }

  core::Status root_field(std::size_t i, od::value& v) {
    switch (i) {
      case 0: {
        auto n = u64(v, "version", std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
        if (!n) return core::fail(std::move(n.error()));
        md_.version = static_cast<std::uint32_t>(*n);
        return {};
      }
      case 1: {
        auto s = string(v, "root");
        if (!s) return core::fail(std::move(s.error()));
        md_.root.assign(*s);
        return {};
      }
      case 2: return optional_string(v, "git_revision", md_.git_revision);
      default: return files(v);
    }
  }

  core::Status read_root_object(od::object& obj) {
    static constexpr std::array<std::string_view, 4> kNames = {"version", "root", "git_revision", "files"};
    // A missing git_revision means no revision, like null.
    return fields(obj, kNames, 1u << 2, [&](std::size_t i, od::value& v) { return root_field(i, v); });
  }

  core::Status read_root_array(od::array& arr) {
    return elements(arr, 4, [&](std::size_t i, od::value& v) { return root_field(i, v); });
  }

  core::Status files(od::value& v) {
    const char* p = start_of(v);
    od::array arr;
    if (auto e = v.get_array().get(arr)) return value_error(e, "files", "an array", p);
    md_.files.clear();
    for (auto er : arr) {
      od::value rec;
      if (auto e = std::move(er).get(rec)) return json_error(e, here());
      if (auto st = file_record(rec); !st) return st;
    }
    return {};
  }

  core::Status file_field(IndexedFile& f, std::size_t i, od::value& v) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    switch (i) {
      case 0: {
        auto s = string(v, "rel");
        if (!s) return core::fail(std::move(s.error()));
        f.rel = md_.arena.store(*s);
        return {};
      }
      case 1: {
        auto n = u64(v, "mtime_ms", kMax, "an unsigned 64-bit integer");
        if (!n) return core::fail(std::move(n.error()));
        f.mtime_ms = *n;
        return {};
      }
      default: {
        auto n = u64(v, "size", kMax, "an unsigned 64-bit integer");
        if (!n) return core::fail(std::move(n.error()));
        f.size = *n;
        return {};
      }
    }
  }

  core::Status file_record(od::value& v) {
    static constexpr std::array<std::string_view, 3> kNames = {"rel", "mtime_ms", "size"};
    const char* p = start_of(v);
    od::json_type type;
    if (auto e = v.type().get(type)) return json_error(e, p);
    IndexedFile f{};
    auto on = [&](std::size_t i, od::value& fv) { return file_field(f, i, fv); };
    core::Status st;
    if (type == od::json_type::object) {
      od::object obj;
      if (auto e = v.get_object().get(obj)) return json_error(e, p);
      st = fields(obj, kNames, 0, on);
    } else if (type == od::json_type::array) {
      od::array arr;
      if (auto e = v.get_array().get(arr)) return json_error(e, p);
      st = elements(arr, 3, on);
    } else {
      return fail_at("invalid type for a file record: expected an object or an array", p);
    }
    if (!st) return st;
    md_.files.push_back(f);
    return {};
  }

  simdjson::padded_string padded_;
  std::string_view text_;  // the padded copy without its padding: positions are offsets into it
  od::parser parser_;
  od::document doc_;
  Metadata md_;
};

}  // namespace

namespace detail {

core::Result<Metadata> read_general_form(std::string_view text) { return GeneralReader(text).read(); }

}  // namespace detail

}  // namespace store
