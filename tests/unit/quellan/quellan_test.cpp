// quellan run as a real process over bundle folders signed at test time by minisign.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/test_support.h"
#include "unit/minisign/signing_tools.h"

#ifndef QUELLAN_BINARY
#error "QUELLAN_BINARY must name the quellan program under test"
#endif

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::signing::KeyPair;

const std::string kUsage =
    "Usage: cmake --build build --target quellan && build/bin/quellan "
    "--root <bundle-dir> [--pubkey <path>]\n";

// A temporary folder with two key pairs, the wrapped public key of the first in `key`, and the
// bundle folder `root` that each case fills.
class Bundle {
 public:
  Bundle() {
    main_ = testing::signing::make_key_pair(tmp_.path() / "keys", "main");
    other_ = testing::signing::make_key_pair(tmp_.path() / "keys", "other");
    // The key file carries a final newline, which reading ignores.
    testing::write_file(key, testing::signing::wrap_file(main_.public_file, scratch()) + "\n");
    fs::create_directories(root);
  }

  void write(const std::string& rel, std::string_view content) {
    fs::create_directories((root / rel).parent_path());
    testing::write_file(root / rel, content);
  }

  // Writes `rel` and its wrapped signature `rel`.sig.
  void add_signed(const std::string& rel, std::string_view content, bool legacy = false,
                  bool other_key = false) {
    write(rel, content);
    const std::string text = testing::signing::sign(other_key ? other_ : main_, root / rel, legacy);
    write_wrapped(rel + ".sig", text);
  }

  // The minisign text of a signature of `rel` by the first key (prehashed unless `legacy`).
  std::string signature_text(const std::string& rel, bool legacy = false) const {
    return testing::signing::sign(main_, root / rel, legacy);
  }

  // Writes the wrapped form of `text` (as `base64 -w0` makes it) to `rel`.
  void write_wrapped(const std::string& rel, std::string_view text) {
    const auto plain = scratch() / "plain";
    fs::create_directories(scratch());
    testing::write_file(plain, text);
    const auto wrapped = testing::signing::wrap_file(plain, scratch());
    write(rel, wrapped);
  }

  std::string expand(std::string text) const {
    const std::map<std::string, std::string> values = {
        {"{root}", root.string()},
        {"{key}", key.string()},
        {"{tmp}", tmp_.path().string()},
        {"{id}", main_.id_text},
        {"{other}", other_.id_text},
        {"{default_key}", (fs::path(KESTROVA_SOURCE_DIR) / "config" / "updater.pub.key").string()},
    };
    for (const auto& [name, value] : values) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  fs::path tmp() const { return tmp_.path(); }
  fs::path scratch() const { return tmp_.path() / "scratch"; }

 private:
  testing::TempDir tmp_;
  KeyPair main_, other_;

 public:
  const fs::path key = tmp_.path() / "updater.pub.key";
  const fs::path root = tmp_.path() / "bundle";
};

struct Case {
  std::string name;
  std::function<void(Bundle&)> setup;
  std::vector<std::string> args;  // with the placeholders of Bundle::expand
  int exit_code;
  std::string out;
  std::string err;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kStandardArgs = {"--root", "{root}", "--pubkey", "{key}"};
const std::string kUsing = "[quellan] using updater public key {id} from {key}\n";

void nothing(Bundle&) {}

void a_good_bundle(Bundle& b) {
  b.add_signed("Kestrova-1.2.0.app.tar.gz", "prehashed bundle");
  b.add_signed("nested/deeper/Kestrova-legacy.tar.gz", "legacy bundle", /*legacy=*/true);
  b.write("README.txt", "not signed, not checked");
}

const std::vector<Case> kCases = {
    // Everything verifies.
    {"all_good", a_good_bundle, kStandardArgs, 0,
     kUsing + "[quellan] ok {root}/Kestrova-1.2.0.app.tar.gz ({id})\n"
              "[quellan] ok {root}/nested/deeper/Kestrova-legacy.tar.gz ({id})\n",
     ""},
    // An empty file, and one larger than the large buffers quellan reads big files into.
    {"empty_and_large_files",
     [](Bundle& b) {
       std::string large(5 << 20, '\0');
       for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 >> 8);
       b.add_signed("empty.bin", "");
       b.add_signed("large.bin", large);
     },
     kStandardArgs, 0,
     kUsing + "[quellan] ok {root}/empty.bin ({id})\n[quellan] ok {root}/large.bin ({id})\n", ""},
    {"folder_contents_before_a_sibling_that_extends_its_name",
     [](Bundle& b) {
       b.add_signed("a.b/c", "c");
       b.add_signed("a/z", "z");
       b.add_signed("a-/y", "y");
     },
     kStandardArgs, 0,
     kUsing + "[quellan] ok {root}/a/z ({id})\n[quellan] ok {root}/a-/y ({id})\n"
              "[quellan] ok {root}/a.b/c ({id})\n",
     ""},
    {"root_that_is_a_signature_file", a_good_bundle,
     {"--root", "{root}/Kestrova-1.2.0.app.tar.gz.sig", "--pubkey", "{key}"}, 0,
     kUsing + "[quellan] ok {root}/Kestrova-1.2.0.app.tar.gz ({id})\n", ""},
    {"root_that_is_a_link_is_followed",
     [](Bundle& b) {
       a_good_bundle(b);
       fs::create_directory_symlink(b.root, b.tmp() / "current");
     },
     {"--root", "{tmp}/current", "--pubkey", "{key}"}, 0,
     kUsing + "[quellan] ok {tmp}/current/Kestrova-1.2.0.app.tar.gz ({id})\n"
              "[quellan] ok {tmp}/current/nested/deeper/Kestrova-legacy.tar.gz ({id})\n",
     ""},
    {"later_root_wins", a_good_bundle, {"--root", "{tmp}/nowhere", "--root", "{root}", "--pubkey", "{key}"},
     0,
     kUsing + "[quellan] ok {root}/Kestrova-1.2.0.app.tar.gz ({id})\n"
              "[quellan] ok {root}/nested/deeper/Kestrova-legacy.tar.gz ({id})\n",
     ""},

    // Files that are not checked.
    {"links_below_the_root_are_not_followed",
     [](Bundle& b) {
       const auto outside = b.tmp() / "outside";
       fs::create_directories(outside);
       testing::write_file(outside / "x", "x");
       testing::write_file(outside / "x.sig", "not even Base64");
       fs::create_directory_symlink(outside, b.root / "linked");
       fs::create_symlink(outside / "x.sig", b.root / "alias.sig");
       testing::write_file(b.root / "alias", "x");
     },
     kStandardArgs, 1, kUsing, "[quellan] no .sig files were found under {root}\n"},
    {"upper_case_and_bare_dot_names_are_not_signatures",
     [](Bundle& b) {
       b.add_signed("a.bin", "a");
       fs::rename(b.root / "a.bin.sig", b.root / "a.bin.SIG");
       b.write(".sig", "not Base64");
       b.write("b.sig.txt", "not Base64");
     },
     kStandardArgs, 1, kUsing, "[quellan] no .sig files were found under {root}\n"},
    {"empty_folder", nothing, kStandardArgs, 1, kUsing,
     "[quellan] no .sig files were found under {root}\n"},
    {"missing_root", nothing, {"--root", "{tmp}/nowhere", "--pubkey", "{key}"}, 1, kUsing,
     "[quellan] bundle directory does not exist: {tmp}/nowhere\n"},

    // Faults of one signature file, reported after the files before it.
    {"signature_not_base64",
     [](Bundle& b) {
       b.add_signed("a.bin", "a");
       b.add_signed("b.bin", "b");
       // The minisign text itself instead of its wrapped form.
       testing::write_file(b.root / "b.bin.sig", b.signature_text("b.bin"));
     },
     kStandardArgs, 1, kUsing + "[quellan] ok {root}/a.bin ({id})\n",
     "[quellan] could not base64 decode {root}/b.bin.sig: invalid Base64 character at offset 9\n"},
    {"signature_of_another_key_before_the_asset_is_read",
     [](Bundle& b) {
       b.add_signed("elsewhere/app", "app", false, /*other_key=*/true);
       fs::remove_all(b.root / "elsewhere/app");
       fs::create_directories(b.root / "elsewhere/app");  // a folder: reading it would fail
     },
     kStandardArgs, 1, kUsing,
     "[quellan] signature {root}/elsewhere/app.sig was created with updater key {other}, but the "
     "app is configured for {id}\n"},
    {"signed_file_missing",
     [](Bundle& b) {
       b.add_signed("gone.bin", "gone");
       fs::remove(b.root / "gone.bin");
     },
     kStandardArgs, 1, kUsing,
     "[quellan] signature {root}/gone.bin.sig does not have a matching asset {root}/gone.bin\n"},
    {"tampered_file_after_an_earlier_ok",
     [](Bundle& b) {
       b.add_signed("1-first.tar.gz", "first");
       b.add_signed("2-second.tar.gz", "second", /*legacy=*/true);
       b.add_signed("3-third.tar.gz", "third");
       b.write("2-second.tar.gz", "Second");
     },
     kStandardArgs, 1, kUsing + "[quellan] ok {root}/1-first.tar.gz ({id})\n",
     "[quellan] signature verification failed for {root}/2-second.tar.gz using "
     "{root}/2-second.tar.gz.sig: the signature does not match the data\n"},
    {"trusted_comment_edited",
     [](Bundle& b) {
       b.write("a.bin", "a");
       std::string text = b.signature_text("a.bin");
       // Append to the trusted comment line, which the global signature covers.
       const auto comment = text.find("\ntrusted comment: ");
       text.insert(text.find('\n', comment + 1), " edited");
       b.write_wrapped("a.bin.sig", text);
     },
     kStandardArgs, 1, kUsing,
     "[quellan] signature verification failed for {root}/a.bin using {root}/a.bin.sig: the trusted "
     "comment does not match the global signature\n"},
    {"decoded_signature_is_not_minisign",
     [](Bundle& b) {
       b.write("a.bin", "a");
       b.write_wrapped("a.bin.sig", "hello\n");
     },
     kStandardArgs, 1, kUsing,
     "[quellan] could not decode signature {root}/a.bin.sig: the signature's first line is not an "
     "untrusted comment\n"},
    {"decoded_signature_is_not_utf8",
     [](Bundle& b) {
       b.write("a.bin", "a");
       b.write_wrapped("a.bin.sig", "\xff\xfe");
     },
     kStandardArgs, 1, kUsing,
     "[quellan] could not parse {root}/a.bin.sig as UTF-8: the decoded bytes are not valid UTF-8\n"},
    {"signature_file_not_utf8",
     [](Bundle& b) {
       b.write("a.bin", "a");
       b.write("a.bin.sig", "\xff");
     },
     kStandardArgs, 1, kUsing,
     "[quellan] could not read {root}/a.bin.sig: the file is not valid UTF-8 text\n"},
    {"signature_name_not_utf8",
     [](Bundle& b) { b.add_signed("\xff.bin", "a"); },
     kStandardArgs, 1, kUsing, "[quellan] invalid signature filename: {root}/\xff.bin.sig\n"},

    // Faults of the key file.
    {"key_file_missing", a_good_bundle, {"--root", "{root}", "--pubkey", "{tmp}/none.key"}, 1, "",
     "[quellan] could not read {tmp}/none.key: No such file or directory (os error 2)\n"},
    {"key_file_holds_the_plain_minisign_text",
     [](Bundle& b) { testing::write_file(b.key, b.expand("untrusted comment: minisign public key {id}\n")); },
     kStandardArgs, 1, "",
     "[quellan] could not base64 decode {key}: invalid Base64 character at offset 9\n"},
    {"key_file_without_its_padding",
     [](Bundle& b) {
       auto text = testing::read_file(b.key);
       while (text.back() == '\n') text.pop_back();
       // The key's comment names its random key id without leading zeros, so
       // the text's length varies; when it is a multiple of three the Base64
       // has no padding to take away, and its last symbol goes instead.
       if (text.back() == '=') {
         while (text.back() == '=') text.pop_back();
       } else {
         text.pop_back();
       }
       testing::write_file(b.key, text);
     },
     kStandardArgs, 1, "",
     "[quellan] could not base64 decode {key}: invalid Base64 length or padding\n"},
    {"key_file_that_is_a_signature",
     [](Bundle& b) {
       b.add_signed("a.bin", "a");
       fs::copy_file(b.root / "a.bin.sig", b.key, fs::copy_options::overwrite_existing);
     },
     kStandardArgs, 1, "",
     "[quellan] could not decode {key}: the public key's key line has 74 bytes instead of 42\n"},

    // The command line.
    {"help", nothing, {"--help"}, 0, kUsage, ""},
    {"short_help", nothing, {"-h", "--bogus"}, 0, kUsage, ""},
    {"help_after_a_root_checks_nothing",
     [](Bundle& b) { b.write("broken.sig", "!"); },
     {"--root", "{root}", "--help"}, 0, kUsage, ""},
    {"unknown_argument_before_help", nothing, {"--bogus", "--help"}, 1, "",
     "[quellan] unexpected argument: --bogus\n"},
    {"option_joined_to_its_value", nothing, {"--root={root}"}, 1, "",
     "[quellan] unexpected argument: --root={root}\n"},
    {"no_arguments", nothing, {}, 1, "", "[quellan] missing required --root argument\n"},
    {"pubkey_without_root", nothing, {"--pubkey", "{key}"}, 1, "",
     "[quellan] missing required --root argument\n"},
    {"root_without_value", nothing, {"--pubkey", "{key}", "--root"}, 1, "",
     "[quellan] missing value for --root\n"},
    {"pubkey_without_value", nothing, {"--root", "{root}", "--pubkey"}, 1, "",
     "[quellan] missing value for --pubkey\n"},
    // The value of --root is taken whatever it looks like; the default key is the built-in one.
    {"root_value_that_looks_like_an_option_and_the_default_key", nothing, {"--root", "--pubkey"},
     1, "[quellan] using updater public key D9A8600A1D485AF7 from {default_key}\n",
     "[quellan] bundle directory does not exist: --pubkey\n"},
};

class QuellanRun : public ::testing::TestWithParam<Case> {};

TEST_P(QuellanRun, ExitCodeAndOutput) {
  const Case& c = GetParam();
  Bundle bundle;
  c.setup(bundle);
  std::vector<std::string> argv = {QUELLAN_BINARY};
  for (const auto& a : c.args) argv.push_back(bundle.expand(a));
  const auto result = testing::signing::run_process(argv, bundle.scratch() / "quellan-run");
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, bundle.expand(c.out));
  EXPECT_EQ(result.err, bundle.expand(c.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuellanRun, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return p.param.name; });

// A signed file larger than the memory quellan may use: a legacy signature
// covers the bytes, which must be read whole, so it fails with the system's
// own text like any other file that cannot be read; a prehashed one covers
// the digest, which is taken as the file is read, so it verifies.
struct LimitCase {
  const char* name;
  bool legacy;
  int exit_code;
  const char* out;  // after the key line
  const char* err;
};

class QuellanLimits : public ::testing::TestWithParam<LimitCase> {};

// gcc names an instrumented build with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUELLAN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUELLAN_TEST_SANITIZED 1
#endif
#endif

TEST_P(QuellanLimits, ASignedFileLargerThanMemory) {
#ifdef QUELLAN_TEST_SANITIZED
  // The plain build of the test command runs this area for these cases.
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const LimitCase& c = GetParam();
  Bundle bundle;
  // A sparse file of 64 MiB under an address-space limit of about 47 MiB.
  bundle.write("huge.bin", "");
  fs::resize_file(bundle.root / "huge.bin", std::uintmax_t{64} << 20);
  bundle.write_wrapped("huge.bin.sig", bundle.signature_text("huge.bin", c.legacy));

  const auto result = testing::signing::run_process(
      {"/bin/sh", "-c", "ulimit -v 48000 2>/dev/null || exit 77; exec \"$0\" \"$@\"",
       QUELLAN_BINARY, "--root", bundle.root.string(), "--pubkey", bundle.key.string()},
      bundle.scratch() / "quellan-run");
  if (result.exit_code == 77) GTEST_SKIP() << "the shell cannot limit the address space here";
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.out, bundle.expand(kUsing + c.out));
  EXPECT_EQ(result.err, bundle.expand(c.err));
}

const LimitCase kLimitCases[] = {
    {"LegacySignatureCannotBeRead", true, 1, "",
     "[quellan] could not read signed asset {root}/huge.bin: Cannot allocate memory (os error 12)\n"},
    {"PrehashedSignatureIsVerifiedAsTheFileIsRead", false, 0, "[quellan] ok {root}/huge.bin ({id})\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, QuellanLimits, ::testing::ValuesIn(kLimitCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrova
