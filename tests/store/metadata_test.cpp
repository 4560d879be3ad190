/*
 * Checks how index metadata is written and read back, through round trips, hand-written inputs and
 * random damage. Expected records are Plain values: serialize() turns one into text, a reader
 * turns the text into a Metadata, and plain(), describe() and outcome() bring the result back to
 * something that compares and prints. The general reader is the yardstick: the compact reader may
 * decline a text but must not contradict it, and parse_metadata must match it in records and
 * errors alike. The last tests cover reading from files, the lazy reading that keeps a layout in
 * place of records, and the record finder used with that layout.
 */
#include "store/metadata.h"

#include <gtest/gtest.h>

#include "store/writer.h"
#include "support/process.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A Metadata in a form that compares and prints.
struct Plain {
  std::uint32_t version = 0;
  std::string root;
  std::optional<std::string> git_revision;
  // Path, mtime_ms and size, in the order plain() fills them. The strings are owned, so a Plain
  // stays usable after the Metadata it was copied from is gone.
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> files;
  bool operator==(const Plain&) const = default;
};

Plain plain(const store::Metadata& md) {
  Plain p{md.version, md.root, md.git_revision, {}};
  for (const auto& f : md.files) p.files.emplace_back(std::string(f.rel), f.mtime_ms, f.size);
  return p;
}

std::string describe(const Plain& p) {
  // The {:?} form quotes and escapes strings, so control bytes show up in a failure message and a
  // missing revision (rev=none) differs from a revision whose text is none (rev="none").
  std::string s = fmt::format("v{} root={:?} rev={}", p.version, p.root, p.git_revision ? fmt::format("{:?}", *p.git_revision) : "none");
  for (const auto& [rel, m, z] : p.files) s += fmt::format(" [{:?} {} {}]", rel, m, z);
  return s;
}

// The outcome of a reader as one comparable string: the record or the error.
std::string outcome(const core::Result<store::Metadata>& r) {
  // A described record starts with "v" and a failure with "error: ", so a success can never
  // compare equal to a failure.
  return r ? describe(plain(*r)) : "error: " + r.error().message();
}

// The version of p is not passed on: the writer puts in its own, which the tests below expect to
// be 4. Only a Plain with version 4 can therefore survive a round trip.
std::string serialize(const Plain& p) {
  std::vector<store::IndexedFile> files;
  for (const auto& [rel, m, z] : p.files) files.push_back({rel, m, z});
  return store::serialize_metadata(p.root, p.git_revision, files);
}

TEST(Metadata, SerializesTheCompactFormWithExactEscapes) {
  const Plain p{4, "/w/a\"b\\c", "0123abcd",
                {{"x\ny\t\b\f\r\x01\x1f\x7f é/😀", 1, 2},
                 {std::string("nul\0", 4), 0, 18446744073709551615ull}}};
  EXPECT_EQ(serialize(p),
            "{\"version\":4,\"root\":\"/w/a\\\"b\\\\c\",\"git_revision\":\"0123abcd\",\"files\":["
            "{\"rel\":\"x\\ny\\t\\b\\f\\r\\u0001\\u001f\x7f é/😀\",\"mtime_ms\":1,\"size\":2},"
            "{\"rel\":\"nul\\u0000\",\"mtime_ms\":0,\"size\":18446744073709551615}]}");
  // A missing revision is written as null rather than left out, and an empty list as [].
  EXPECT_EQ(serialize(Plain{4, "/r", std::nullopt, {}}),
            R"({"version":4,"root":"/r","git_revision":null,"files":[]})");
  // Both readers give back exactly what was written.
  auto fast = store::detail::parse_metadata_compact(serialize(p));
  ASSERT_TRUE(fast);
  EXPECT_EQ(plain(*fast), p);
  // Compared through outcome(), so that a failing reader shows its error text in the test output.
  EXPECT_EQ(outcome(store::detail::parse_metadata_general(serialize(p))), describe(p));
}

TEST(Metadata, ReadsOtherForms) {
  const Plain one{4, "/w", "r", {{"a", 1, 2}}};
  const Plain none{4, "/w", std::nullopt, {}};
  const struct {
    const char* name;
    std::string text;
    Plain want;
  } cases[] = {
      {"keys in another order", R"({"files":[{"size":2,"rel":"a","mtime_ms":1}],"git_revision":"r","root":"/w","version":4})", one},
      {"unknown keys of every kind",
       R"({"version":4,"x":{"a":[1,2,{"b":null}],"c":true},"root":"/w","files":[{"rel":"a","mtime_ms":1,"z":false,"size":2}],"git_revision":"r","y":-1.5e3,"files2":"s"})",
       one},
      {"git_revision missing", R"({"version":4,"root":"/w","files":[]})", none},
      {"git_revision null", R"({"version":4,"root":"/w","git_revision":null,"files":[]})", none},
      {"array form", R"([4,"/w","r",[["a",1,2]]])", one},
      {"array form with object records", R"([4,"/w",null,[{"rel":"a","mtime_ms":1,"size":2},["b",3,4]]])",
       Plain{4, "/w", std::nullopt, {{"a", 1, 2}, {"b", 3, 4}}}},
      {"whitespace everywhere", "\n {\n  \"version\" : 4 ,\r\n\t\"root\":\"/w\", \"git_revision\" : \"r\",\n"
                                "  \"files\" : [ { \"rel\" : \"a\" , \"mtime_ms\" : 1 , \"size\" : 2 } ]\n}\n  ",
       one},
      {"version is not checked", R"({"version":7,"root":"/w","git_revision":"r","files":[{"rel":"a","mtime_ms":1,"size":2}]})",
       Plain{7, "/w", "r", {{"a", 1, 2}}}},
      {"every escape, in keys too",
       R"({"\u0076ersion":9,"root":"\/w\u00e9\ud83d\ude00","git_revision":"\u0041\t","files":[{"rel":"a\"\\\/\b\f\n\r\t\u0000","mtime_ms":0,"size":18446744073709551615}]})",
       Plain{9, "/wé😀", "A\t", {{std::string("a\"\\/\b\f\n\r\t\0", 10), 0, 18446744073709551615ull}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(store::parse_metadata(c.text)), describe(c.want)) << c.name;
  }
}

TEST(Metadata, Errors) {
  // Columns count from 1. A missing field or a wrong array length is reported at the closing
  // bracket: the first text is 45 characters long and its brace is column 45. A duplicate is
  // reported at the start of the second key, and a wrong type at the start of the value, so a bad
  // version directly after {"version": is at column 12. The integer limits are tried one past the
  // maximum: 4294967296 is 2^32 and 18446744073709551616 is 2^64.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      // The structural errors name the key, and where the reader met the problem.
      {R"({"version":4,"root":"/w","git_revision":null})", "missing field `files` at line 1 column 45"},
      {R"({"root":"/w","files":[]})", "missing field `version` at line 1 column 24"},
      {R"({"version":4,"root":"/a","root":"/b","files":[]})", "duplicate field `root` at line 1 column 26"},
      {R"({"version":4,"root":"/w","files":[{"rel":"a","size":2}]})", "missing field `mtime_ms` at line 1 column 54"},
      {R"({"version":4,"root":"/w","files":[{"rel":"a","mtime_ms":1,"size":2,"size":3}]})",
       "duplicate field `size` at line 1 column 68"},
      {"{\"version\":4,\n\"root\":\"/w\",\n\"git_revision\":null\n}", "missing field `files` at line 4 column 1"},
      {R"({"version":4,"root":"/w","git_revision":null,"git_revision":"r","files":[]})",
       "duplicate field `git_revision` at line 1 column 46"},
      {R"([4,"/w",null])", "invalid length 3, expected an array of 4 elements at line 1 column 13"},
      {R"([4,"/w",null,[],5])", "invalid length 5, expected an array of 4 elements at line 1 column 18"},
      {R"([4,"/w",null,[["a",1]]])", "invalid length 2, expected an array of 3 elements at line 1 column 21"},
      {R"({"version":"4","root":"/w","files":[]})",
       "invalid type for `version`: expected an unsigned 32-bit integer at line 1 column 12"},
      {R"({"version":4294967296,"root":"/w","files":[]})",
       "invalid type for `version`: expected an unsigned 32-bit integer at line 1 column 12"},
      {R"({"version":-1,"root":"/w","files":[]})",
       "invalid type for `version`: expected an unsigned 32-bit integer at line 1 column 12"},
      {R"({"version":4.5,"root":"/w","files":[]})",
       "invalid type for `version`: expected an unsigned 32-bit integer at line 1 column 12"},
      {R"({"version":4,"root":null,"files":[]})", "invalid type for `root`: expected a string at line 1 column 21"},
      {R"({"version":4,"root":"/w","git_revision":5,"files":[]})",
       "invalid type for `git_revision`: expected a string or null at line 1 column 41"},
      {R"({"version":4,"root":"/w","files":{}})", "invalid type for `files`: expected an array at line 1 column 34"},
      {R"({"version":4,"root":"/w","files":["a"]})",
       "invalid type for a file record: expected an object or an array at line 1 column 35"},
      {R"({"version":4,"root":"/w","files":[{"rel":"a","mtime_ms":18446744073709551616,"size":2}]})",
       "invalid type for `mtime_ms`: expected an unsigned 64-bit integer at line 1 column 57"},
      {R"("text")", "invalid type: expected an object or an array at line 1 column 1"},
      {R"({"version":4,"root":"/w","files":[]}{})", "trailing characters at line 1 column 37"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(store::parse_metadata(c.text)), "error: " + c.want) << c.text;
  }
}

TEST(Metadata, RejectsMalformedJsonAnywhere) {
  // Also inside values that are skipped: the whole text must be JSON.
  const std::string tail = R"("root":"/w","files":[]})";
  // The cases ending in tail are complete metadata apart from the fault in the unknown key x, so a
  // reader that skipped x without checking it would accept them. \xC3 is a lead byte with nothing
  // after it, and \xED\xA0\x80 encodes a surrogate, which UTF-8 forbids. The last case nests 2000
  // arrays to run into the depth limit.
  const std::string cases[] = {
      "",
      "   ",
      R"({"version":4,)",
      R"({"version":4,"root":"/w","files":[])",
      R"({"version":4,,"root":"/w","files":[]})",
      R"({"version":4 "root":"/w","files":[]})",
      R"({"version":4,"root":"/w","files":[],})",
      R"({"version":04,"root":"/w","files":[]})",
      R"({"x":[1 2],"version":4,)" + tail,
      R"({"x":[1,],"version":4,)" + tail,
      R"({"x":tru,"version":4,)" + tail,
      R"({"x":nul,"version":4,)" + tail,
      R"({"x":1.,"version":4,)" + tail,
      R"({"x":"\q","version":4,)" + tail,
      R"({"x":"\ud800","version":4,)" + tail,
      R"({"x":{"a"},"version":4,)" + tail,
      R"({"x":{1:2},"version":4,)" + tail,
      "{\"x\":\"a\tb\",\"version\":4," + tail,
      "{\"version\":4,\"root\":\"\xC3\",\"files\":[]}",
      "{\"version\":4,\"root\":\"\xED\xA0\x80\",\"files\":[]}",
      R"({"version":4,"root":"/w","files":[]}})",
      R"({"version":4,"root":"/w","files":[]]})",
      R"({"version":4,"root":"/w","files":[]} x)",
      "{\"x\":" + std::string(2000, '[') + std::string(2000, ']') + ",\"version\":4," + tail,
  };
  for (const std::string& text : cases) {
    const auto r = store::parse_metadata(text);
    ASSERT_FALSE(r) << text;
    // Only the start of the message is compared, and any of the three will do: the test fixes that
    // the text is refused, not which check refuses it.
    EXPECT_TRUE(r.error().message().starts_with("invalid JSON") ||
                r.error().message().starts_with("trailing characters") ||
                r.error().message().starts_with("recursion limit"))
        << text << " -> " << r.error().message();
  }
}

// Random records over the characters that matter to escaping and UTF-8.
Plain random_plain(std::mt19937& rng) {
  static const std::vector<std::string> alphabet = {
      "a", "Z", "0", "/", ".", "_", " ", "\"", "\\", std::string(1, '\0'), "\x01", "\b", "\t", "\n", "\f", "\r",
      "\x1f", "\x7f", "é", "€", "😀", "\xE2\x80\xA8", "u", "\\u0000"};
  // Joins 0 to max - 1 entries, so str(12) gives at most 11. The length in bytes can be larger,
  // since an entry has up to six.
  auto str = [&](int max) {
    std::string s;
    for (int n = static_cast<int>(rng() % static_cast<unsigned>(max)); n > 0; --n) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  // Favours the edges: a quarter of the draws are 0 and a quarter lie within 2 of the maximum. The
  // rest are 64 random bits shifted right by 0 to 63, which spreads the values over all digit
  // counts.
  auto num = [&] {
    switch (rng() % 4) {
      case 0: return std::uint64_t{0};
      case 1: return std::numeric_limits<std::uint64_t>::max() - rng() % 3;
      default: return (static_cast<std::uint64_t>(rng()) << 32 | rng()) >> (rng() % 64);
    }
  };
  // The version has to be 4, as serialize() does not carry another one through.
  Plain p{4, str(12), std::nullopt, {}};
  if (rng() % 2) p.git_revision = str(41);
  for (int n = static_cast<int>(rng() % 6); n > 0; --n) p.files.emplace_back(str(30), num(), num());
  return p;
}

TEST(Metadata, CompactReaderAgreesWithGeneralReader) {
  // A fixed seed, so a failing round comes up again on the next run.
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const Plain p = random_plain(rng);
    const std::string text = serialize(p);
    // What the writer writes always takes the fast path, and reads back whole.
    auto fast = store::detail::parse_metadata_compact(text);
    ASSERT_TRUE(fast) << text;
    ASSERT_EQ(plain(*fast), p) << text;
    ASSERT_EQ(outcome(store::detail::parse_metadata_general(text)), describe(p)) << text;

    // Damaged or foreign variants: whenever the fast path accepts one, the
    // general reader gives the same record; the combined reader always
    // gives what the general reader gives, errors included.
    static const std::string noise[] = {"\"", "\\", ",", "}", "]", "[", "{", ":", "0", "1", "-", " ", "\n", "n",
                                        "u", "\x01", "\xC3", "\xFF", "\\u00", "null", "\"x\":1,"};
    for (int m = 0; m < 30; ++m) {
      std::string t = text;
      // The position may equal the size, which lets an insertion land after the last byte. Erasing
      // and replacing clamp it to the last byte so that they always change something there; the
      // text is never empty, because the writer puts the outer object around even an empty record.
      const std::size_t at = rng() % (t.size() + 1);
      const std::string& piece = noise[rng() % std::size(noise)];
      switch (rng() % 3) {
        case 0: t.insert(at, piece); break;
        case 1: t.erase(std::min(at, t.size() - 1), 1 + rng() % 3); break;
        default: t.replace(std::min(at, t.size() - 1), 1, piece); break;
      }
      // Copies are allocated to size, so ASan sees a read past the text.
      const auto general = store::detail::parse_metadata_general(t);
      // Declining is allowed here and is not a failure. If the compact reader accepts a text the
      // general one refuses, the comparison fails, because outcome() then holds an error.
      if (auto f = store::detail::parse_metadata_compact(std::string(t))) {
        ASSERT_EQ(describe(plain(*f)), outcome(general)) << t;
      }
      ASSERT_EQ(outcome(store::parse_metadata(std::string(t))), outcome(general)) << t;
    }
  }
}

TEST(Metadata, CompactReaderDeclinesWhatItDoesNotKnow) {
  // Valid metadata the general reader accepts, but not in the written form:
  // the fast path must leave each of these alone.
  const std::string cases[] = {
      R"({"root":"/w","version":4,"git_revision":null,"files":[]})",
      R"({"version":4,"root":"/w","files":[]})",
      R"({"version":4, "root":"/w","git_revision":null,"files":[]})",
      R"({"version":4,"root":"\u00e9","git_revision":null,"files":[]})",
      R"({"version":4,"root":"\/","git_revision":null,"files":[]})",
      R"({"version":4,"root":"/w","git_revision":null,"files":[{"rel":"a","mtime_ms":1,"size":2,"x":0}]})",
      R"({"version":4,"root":"/w","git_revision":null,"files":[["a",1,2]]})",
      R"([4,"/w",null,[]])",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(store::detail::parse_metadata_compact(text)) << text;
    // The combined reader must still succeed where the compact one declined, which shows that
    // declining passes the text on instead of ending the read.
    EXPECT_TRUE(store::parse_metadata(text)) << text;
  }
  // A final line break added by an editor still reads fast.
  EXPECT_TRUE(store::detail::parse_metadata_compact(R"({"version":4,"root":"/w","git_revision":null,"files":[]})" "\n"));
}

TEST(Metadata, ViewsOutliveTheText) {
  std::vector<store::Metadata> kept;
  // The first text is in the written form and the second is not, so records from the compact and
  // from the general reader are both kept.
  for (const char* form : {R"({"version":4,"root":"/w","git_revision":null,"files":[{"rel":"src/a.c","mtime_ms":1,"size":2}]})",
                           R"([4,"/w",null,[["src/a.c",1,2]]])"}) {
    std::string text = form;
    auto md = store::parse_metadata(std::move(text));
    ASSERT_TRUE(md);
    kept.push_back(std::move(*md));  // moving the record keeps its views valid
  }
  // Makes the vector reallocate, so the records change address once more before their views are
  // read.
  kept.reserve(100);
  for (const auto& md : kept) EXPECT_EQ(md.files.at(0).rel, "src/a.c");
}

TEST(Metadata, ReadsFilesThroughAMapping) {
  testsupport::TempDir tmp;
  const Plain p{4, "/w", "rev", {{"src/a.c", 1, 2}, {"é/\"b\"", 3, 4}}};
  // Here want is the full outcome() string, either a described record or an error with its prefix.
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"compact", serialize(p), describe(p)},
      {"another form", R"([4,"/w","rev",[["src/a.c",1,2],{"size":4,"mtime_ms":3,"rel":"é/\"b\""}]])", describe(p)},
      {"not JSON", "{\"version\":4,", "error: invalid JSON: JSON document ended early in the middle of an object or array at line 1 column 1"},
      {"not UTF-8", "{\"version\":4,\"root\":\"\xff\",\"git_revision\":null,\"files\":[]}",
       "error: stream did not contain valid UTF-8"},
      {"not UTF-8 in an escaped string", "{\"version\":4,\"root\":\"\\n\xff\",\"git_revision\":null,\"files\":[]}",
       "error: stream did not contain valid UTF-8"},
  };
  std::vector<store::Metadata> kept;
  for (const auto& c : cases) {
    // Replaced by rename, as the writer does: a record keeps the old file.
    ASSERT_TRUE(store::write_atomic(tmp / "metadata.json", c.text));
    auto md = store::read_metadata(tmp / "metadata.json");
    EXPECT_EQ(outcome(md), c.want) << c.name;
    // Equal to reading the text.
    if (c.want.starts_with("error: stream")) {
      // The file reader has its own message for bad UTF-8, so for the same text in memory only the
      // refusal is checked, not the wording.
      EXPECT_FALSE(store::parse_metadata(c.text)) << c.name;
    } else {
      EXPECT_EQ(outcome(store::parse_metadata(c.text)), c.want) << c.name;
    }
    // Held across the following rounds, in which the file under the same name is replaced.
    if (md) kept.push_back(std::move(*md));
  }
  // The views stay valid with the record, after the file is replaced or gone.
  std::filesystem::remove(tmp / "metadata.json");
  // Of the five cases only the first two give a record.
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& md : kept) EXPECT_EQ(describe(plain(md)), describe(p));

  auto missing = store::read_metadata(tmp / "metadata.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

// The lazy reading of our writer's file with its integrity member: what
// the full reading finds, record for record, from the layout alone.
TEST(Metadata, LazyReadingFindsWhatTheFullReadingDoes) {
  testsupport::TempDir tmp;
  std::mt19937 rng(3);
  // Paths full of braces and quotes try to pass for the start of a record. Inside a JSON string a
  // quote is written with a backslash before it, so the bytes {"r cannot occur within a path.
  const std::vector<std::string> parts = {"src", "a.c", "é", "{\"x\"}", "tab\there", "q\\", "{", "\"", "}{"};
  // Records are grouped by 128, and the counts sit around that: none, one, exactly one full group,
  // one record spilling into a second group, and 700, which makes five full groups and one of 60.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{128}, std::size_t{129}, std::size_t{700}}) {
    std::vector<std::string> rels;
    for (std::size_t i = 0; i < n; ++i) {
      std::string rel = fmt::format("d{}/", i);
      // The bound is drawn anew on each pass. The first pass is always taken and a fourth never
      // is, so a path gets one to three parts after its numbered directory.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) rel += parts[rng() % parts.size()];
      rels.push_back(rel);
    }
    std::vector<store::IndexedFile> files;
    // Time and size grow with i, so a record found at the wrong place would not match its
    // neighbour's values.
    for (std::size_t i = 0; i < n; ++i) files.push_back({rels[i], 1700000000000 + i, i * 7});
    const std::string dir = tmp / fmt::format("ix{}", n);
    ASSERT_TRUE(store::write(dir, "/w", "rev", files, {}));
    auto full = store::read_metadata(dir + "/metadata.json");
    auto lazy = store::read_metadata(dir + "/metadata.json", true);
    ASSERT_TRUE(full && lazy) << n;
    EXPECT_FALSE(full->lazy);
    ASSERT_TRUE(lazy->lazy) << n;
    // A lazy record leaves files empty and offers text and layout instead, so callers must look at
    // the lazy flag before they use files.
    EXPECT_TRUE(lazy->files.empty());
    EXPECT_EQ(lazy->root, "/w");
    EXPECT_EQ(lazy->git_revision, "rev");
    EXPECT_EQ(lazy->linkage, full->linkage);
    EXPECT_EQ(lazy->layout.records, n);
    // The full reading fills in a layout too, which lets the offsets be compared directly.
    EXPECT_EQ(lazy->layout.head_end, full->layout.head_end);
    EXPECT_EQ(lazy->layout.files_end, full->layout.files_end);
    EXPECT_EQ(lazy->layout.group_starts, full->layout.group_starts);
    // Every record, found from its group's start.
    for (std::size_t g = 0; g < lazy->layout.group_starts.size(); ++g) {
      // A group ends where the next one starts, and the last group ends at files_end.
      const std::size_t end = g + 1 < lazy->layout.group_starts.size() ? lazy->layout.group_starts[g + 1]
                                                                       : lazy->layout.files_end;
      std::vector<std::size_t> starts;
      ASSERT_EQ(store::find_records(lazy->text, lazy->layout.group_starts[g], end, 1, starts),
                std::min<std::size_t>(128, n - 128 * g));
      for (std::size_t k = 0; k < starts.size(); ++k) {
        core::StringArena arena;
        const auto rec = store::decode_record(lazy->text, starts[k], arena);
        ASSERT_TRUE(rec);
        // Turns a place within a group into a place in the whole list: with 700 records, group 5
        // and k = 59 give index 699, the last one.
        EXPECT_EQ(*rec, full->files[128 * g + k]);
      }
    }
  }
  // Without the integrity member (a plain or foreign file) the reading is full.
  ASSERT_TRUE(store::write_atomic(tmp / "plain.json", serialize({4, "/w", std::nullopt, {{"a", 1, 2}}})));
  auto plain_md = store::read_metadata(tmp / "plain.json", true);
  ASSERT_TRUE(plain_md);
  EXPECT_FALSE(plain_md->lazy);
  EXPECT_EQ(plain_md->files.size(), 1u);
}

// The record finder against a byte-by-byte look, on texts dense and sparse
// in record starts, asked for every start and for every 128th.
TEST(Metadata, FindRecordsAgreesWithAPlainScan) {
  std::mt19937 rng(8);
  // Contains the sought {"r both whole and in pieces, so matches also form across joins. The long
  // run of y leaves stretches without any match.
  const std::vector<std::string> atoms = {"{\"r", "{\"", "{", "\"", "r", "x", "\\\"", std::string(40, 'y'), "}{\"r"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    // The window starts in the first quarter of the text and covers one to four quarters of what
    // remains, so either edge may cut through a match.
    const std::size_t begin = text.empty() ? 0 : rng() % (text.size() / 4 + 1);
    const std::size_t end = begin + (text.size() - begin) * (1 + rng() % 4) / 4;
    for (const std::size_t every : {std::size_t{1}, std::size_t{3}, std::size_t{128}}) {
      std::vector<std::size_t> want;
      std::size_t count = 0;
      for (std::size_t i = begin; i < end; ++i) {
        // A match counts only if all three of its bytes lie before end. The counter moves only on
        // a match, as it is tested last, so matches 0, every, 2 * every and so on are kept: with 7
        // matches and every = 3 those are 0, 3 and 6.
        if (i + 2 < end && text.compare(i, 3, "{\"r") == 0 && count++ % every == 0) want.push_back(i);
      }
      std::vector<std::size_t> got;
      // The return value is the number of all matches in the window, not of the starts stored in
      // got.
      ASSERT_EQ(store::find_records(text, begin, end, every, got), count) << round;
      ASSERT_EQ(got, want) << round << " every " << every;
    }
  }
}

}  // namespace
