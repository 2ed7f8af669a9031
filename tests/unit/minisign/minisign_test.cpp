/*
 * Checks the minisign reader from its Base64 and text helpers up to decoding keys and signatures
 * and verifying data with them. The SignedData tests run the real minisign program to make two key
 * pairs and one file signed in both ways, so minisign and base64 have to be on the PATH. Faulty
 * texts are mostly made by editing lines or decoded bytes of a genuine one, which keeps the rest
 * valid and lets a single check fail. Error messages are compared in full, so a change of wording
 * in the reader has to be made here too.
 */
#include "minisign/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <optional>

#include "support/test_support.h"
#include "unit/minisign/signing_tools.h"

namespace kestrova::minisign {
namespace {

namespace fs = std::filesystem;
using testing::signing::KeyPair;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Encodes with libsodium, padding included. The length macro counts a terminating NUL: for the one
// byte "A" it gives 5, and the text "QQ==" keeps 4 of them.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Splits a minisign text into its lines, lets `change` edit them and joins them again.
std::string edit_lines(const std::string& text,
                       const std::function<void(std::vector<std::string>&)>& change) {
  std::vector<std::string> lines;
  // Copies each line into a string of its own, so that `change` may rewrite, drop or append lines
  // without touching `text`.
  for (auto l : split_lines(text)) lines.emplace_back(l);
  change(lines);
  std::string out;
  // Every line gets a line feed, the last one too, whether or not the original text ended with
  // one.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Replaces the decoded bytes of one Base64 line.
std::string edit_line_bytes(const std::string& line,
                            const std::function<void(std::string&)>& change) {
  // The result is encoded again after the change, so the line stays valid Base64 and a test
  // reaches the checks on length and algorithm that come after decoding.
  std::string bytes = bytes_text(decode_base64(line));
  change(bytes);
  return base64(bytes);
}

TEST(Base64Test, StandardAlphabetWithRequiredPadding) {
  struct Case {
    std::string input;
    std::optional<std::string> bytes;  // nullopt: an error with `error`
    std::string error;
  };
  // "QR==" has the right length but stray bits: R is 17, binary 010001, and only its top two bits
  // belong to the byte "A", so the low four have to be zero as they are in "QQ==". Offsets in the
  // messages count from 0 and point at the first offending character.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"+/8=", "\xfb\xff", ""},
      {"QQ", std::nullopt, "invalid Base64 length or padding"},
      {"QQ=", std::nullopt, "invalid Base64 length or padding"},
      {"QR==", std::nullopt, "invalid Base64 length or padding"},  // stray bits
      {"Q===", std::nullopt, "invalid Base64 length or padding"},
      {"QU JD", std::nullopt, "invalid Base64 character at offset 2"},
      {"QUJD\n", std::nullopt, "invalid Base64 character at offset 4"},
      {"QUJD-_==", std::nullopt, "invalid Base64 character at offset 4"},  // URL-safe alphabet
      {"QQ==QUJD", std::nullopt, "unexpected Base64 text after the padding at offset 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Tests the optional, not the string in it: the empty input expects an empty result and so
    // belongs to this branch.
    if (c.bytes) {
      EXPECT_EQ(bytes_text(decode_base64(c.input)), *c.bytes);
    } else {
      try {
        decode_base64(c.input);
        // Records the failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << "decoded";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(TextTest, LinesAndTrimming) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line instead of separating two: "" has no lines, "\n" has one empty line,
  // and "a\n" has one line, not two.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a carriage return only ends a line before a line feed
      {"a\r", {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lines = split_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  }
  EXPECT_EQ(trim(" \t\r\nQQ==\n\v\f "), "QQ==");
  EXPECT_EQ(trim("\n\n"), "");
  EXPECT_EQ(trim("a b"), "a b");
}

// Unwrapping trims surrounding white space, decodes the Base64 and requires UTF-8. A plain
// minisign text passed by mistake fails at its first space, offset 9 in "untrusted comment: x".
TEST(UnwrapTest, WrappedTextsAndTheirFaults) {
  EXPECT_EQ(unwrap("aGVsbG8K"), "hello\n");
  EXPECT_EQ(unwrap("  aGVsbG8K\r\n"), "hello\n");
  auto error_of = [](std::string_view wrapped) {
    try {
      unwrap(wrapped);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error_of("untrusted comment: x"),
            "not a wrapped minisign text: invalid Base64 character at offset 9");
  EXPECT_EQ(error_of("aGVsbG8"), "not a wrapped minisign text: invalid Base64 length or padding");
  // The bytes ff and fe never occur in UTF-8, so this input gets through the Base64 step and fails
  // only at the text check.
  EXPECT_EQ(error_of(base64("\xff\xfe")), "the wrapped minisign text does not hold UTF-8 text");
}

// The first byte f7 becomes the last two digits and the last byte d9 the first two, as for a
// number stored with its lowest byte first.
TEST(KeyIdTest, WrittenFromTheLastByteToTheFirst) {
  EXPECT_EQ(key_id_text(KeyId{0xf7, 0x5a, 0x48, 0x1d, 0x0a, 0x60, 0xa8, 0xd9}), "D9A8600A1D485AF7");
}

// Reads the key from the source tree, so replacing config/updater.pub.key means changing the id
// and the comment expected here.
TEST(KeyIdTest, TheBuiltInUpdateKeyReads) {
  const auto key = PublicKey::from_wrapped(
      testing::read_file(fs::path(KESTROVA_SOURCE_DIR) / "config" / "updater.pub.key"));
  EXPECT_EQ(key.key_id_text(), "D9A8600A1D485AF7");
  EXPECT_EQ(key.untrusted_comment, "minisign public key D9A8600A1D485AF7");
}

// A key pair, a second one, and both kinds of signature of one file, all made by minisign.
class SignedData : public ::testing::Test {
 protected:
  // Runs before each test, so every test has fresh keys. The data file must be written before it
  // is signed, and both signatures cover the same content with the same key.
  void SetUp() override {
    key_ = testing::signing::make_key_pair(dir_.path() / "keys", "main");
    other_ = testing::signing::make_key_pair(dir_.path() / "keys", "other");
    data_file_ = dir_.path() / "bundle.tar.gz";
    testing::write_file(data_file_, data_);
    prehashed_text_ = testing::signing::sign(key_, data_file_);
    legacy_text_ = testing::signing::sign(key_, data_file_, /*legacy=*/true);
  }

  // Decodes the file anew and returns a copy, so a test can alter the key it gets without
  // affecting later calls.
  PublicKey key() const { return PublicKey::decode(testing::read_file(key_.public_file)); }
  PublicKey other_key() const { return PublicKey::decode(testing::read_file(other_.public_file)); }

  testing::TempDir dir_;
  KeyPair key_, other_;
  fs::path data_file_;
  // The length is given because the text holds a zero byte at offset 13: 13 + 1 + 11 + 1 = 26
  // bytes. Without it the string would stop at that zero.
  std::string data_ = std::string("release bytes\0with a zero\n", 26);
  std::string prehashed_text_, legacy_text_;
};

TEST_F(SignedData, KeysReadInBothForms) {
  const auto plain = key();
  EXPECT_EQ(plain.key_id_text(), key_.id_text);
  // The comment is compared with the id as minisign wrote it, which may lack leading zeros, while
  // key_id_text() above has to give all 16 digits.
  EXPECT_EQ(plain.untrusted_comment, "minisign public key " + key_.comment_id_text);

  const auto wrapped_text =
      testing::signing::wrap_file(key_.public_file, dir_.path() / "wrap");
  EXPECT_EQ(wrapped_text.find('\n'), std::string::npos);
  for (const auto& form : {wrapped_text, wrapped_text + "\n", "  " + wrapped_text + "\r\n"}) {
    const auto wrapped = PublicKey::from_wrapped(form);
    EXPECT_EQ(wrapped.key_id, plain.key_id);
    EXPECT_EQ(wrapped.key, plain.key);
  }
  // edit_lines adds the line feed after the "\r" appended here, so each line ends in "\r\n".
  const auto crlf = edit_lines(testing::read_file(key_.public_file), [](auto& lines) {
    for (auto& l : lines) l += "\r";
  });
  EXPECT_EQ(PublicKey::decode(crlf).key, plain.key);
}

TEST_F(SignedData, SignaturesReadWithTheirParts) {
  const auto prehashed = Signature::decode(prehashed_text_);
  EXPECT_EQ(prehashed.algorithm, Algorithm::Prehashed);
  EXPECT_EQ(prehashed.key_id_text(), key_.id_text);
  EXPECT_EQ(prehashed.untrusted_comment, "signature from minisign secret key");
  // Only the file name is looked for, because minisign's default trusted comment also holds the
  // time of signing.
  EXPECT_NE(prehashed.trusted_comment.find("file:bundle.tar.gz"), std::string::npos);

  const auto legacy = Signature::decode(legacy_text_);
  EXPECT_EQ(legacy.algorithm, Algorithm::Legacy);
  EXPECT_EQ(legacy.key_id, prehashed.key_id);

  // Wraps the whole four-line text, not just its signature line; the parts must come out the same
  // as from the plain text.
  const auto wrapped = Signature::from_wrapped(base64(prehashed_text_) + "\n");
  EXPECT_EQ(wrapped.signature, prehashed.signature);
  EXPECT_EQ(wrapped.global_signature, prehashed.global_signature);
  EXPECT_EQ(wrapped.trusted_comment, prehashed.trusted_comment);
}

TEST_F(SignedData, MalformedPublicKeys) {
  const std::string good = testing::read_file(key_.public_file);
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "the public key text is empty"},
      {"comment only", edit_lines(good, [](auto& l) { l.resize(1); }),
       "the public key has no key line"},
      {"no comment prefix", edit_lines(good, [](auto& l) { l[0] = "minisign public key"; }),
       "the public key's first line is not an untrusted comment"},
      {"key line not Base64", edit_lines(good, [](auto& l) { l[1] = "RWQ!"; }),
       "the public key's key line is not valid Base64: invalid Base64 character at offset 3"},
      {"key line too short",
       edit_lines(good, [](auto& l) { l[1] = edit_line_bytes(l[1], [](auto& b) { b.pop_back(); }); }),
       "the public key's key line has 41 bytes instead of 42"},
      {"prehashed algorithm in a key",
       edit_lines(good, [](auto& l) { l[1] = edit_line_bytes(l[1], [](auto& b) { b[1] = 'D'; }); }),
       "unsupported public key algorithm"},
      {"text after the key", edit_lines(good, [](auto& l) { l.push_back("extra"); }),
       "unexpected text after the public key's key line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PublicKey::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Blank lines after the key line are only line endings.
  EXPECT_NO_THROW(PublicKey::decode(good + "\n \n"));
}

TEST_F(SignedData, MalformedSignatures) {
  const std::string good = prehashed_text_;
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Builds an edit for edit_lines that changes the decoded bytes of one line. Index and change are
  // captured by value because the returned function outlives this call.
  auto line_bytes = [](std::size_t index, std::function<void(std::string&)> change) {
    return [index, change](std::vector<std::string>& l) { l[index] = edit_line_bytes(l[index], change); };
  };
  // The lines are untrusted comment, signature, trusted comment and global signature, so resize(n)
  // cuts the text just before line n. The signature line holds 2 + 8 + 64 = 74 bytes, which is 100
  // characters of Base64; removing one leaves 99, no multiple of 4, and so a padding error.
  const std::vector<Case> cases = {
      {"empty", "", "the signature text is empty"},
      {"no comment prefix", edit_lines(good, [](auto& l) { l[0] = "signature"; }),
       "the signature's first line is not an untrusted comment"},
      {"comment only", edit_lines(good, [](auto& l) { l.resize(1); }),
       "the signature has no signature line"},
      {"signature line not Base64", edit_lines(good, [](auto& l) { l[1].pop_back(); }),
       "the signature line is not valid Base64: invalid Base64 length or padding"},
      {"signature line too long", edit_lines(good, line_bytes(1, [](auto& b) { b += "x"; })),
       "the signature line has 75 bytes instead of 74"},
      {"unknown algorithm", edit_lines(good, line_bytes(1, [](auto& b) { b[0] = 'X'; })),
       "unsupported signature algorithm"},
      {"no trusted comment", edit_lines(good, [](auto& l) { l.resize(2); }),
       "the signature has no trusted comment line"},
      {"trusted comment without prefix", edit_lines(good, [](auto& l) { l[2] = "timestamp:1"; }),
       "the signature's third line is not a trusted comment"},
      {"no global signature", edit_lines(good, [](auto& l) { l.resize(3); }),
       "the signature has no global signature line"},
      {"global signature too short",
       edit_lines(good, line_bytes(3, [](auto& b) { b.resize(63); })),
       "the global signature line has 63 bytes instead of 64"},
      {"text after the global signature", edit_lines(good, [](auto& l) { l.push_back("x"); }),
       "unexpected text after the global signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Signature::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST_F(SignedData, VerificationOfBothAlgorithms) {
  struct Case {
    std::string name;
    // A function instead of a text, since each case is applied to the prehashed and to the legacy
    // signature.
    std::function<std::string(const std::string&)> signature;  // from the original text
    std::function<PublicKey()> key;
    std::string data;
    std::string error;  // empty: verifies
  };
  const auto same = [](const std::string& t) { return t; };
  // The order of checks shows in the messages: a different key id is reported by name, and once
  // the id is made equal the same foreign key fails on the signature itself. An edited trusted
  // comment leaves the data signature intact and is caught by the global signature. Switching 'D'
  // and 'd' makes the reader check a digest signature against the data, or the reverse. "Release
  // bytes" replaces the first 13 bytes, so only the capital differs.
  const std::vector<Case> cases = {
      {"genuine", same, [&] { return key(); }, data_, ""},
      {"one byte changed", same, [&] { return key(); }, "Release bytes" + data_.substr(13), "the signature does not match the data"},
      {"one byte added", same, [&] { return key(); }, data_ + " ", "the signature does not match the data"},
      {"another key", same, [&] { return other_key(); }, data_,
       "the signature was made with key " + key_.id_text + ", not with key " + other_.id_text},
      {"another key under the same id", same,
       [&] {
         auto k = other_key();
         k.key_id = key().key_id;
         return k;
       },
       data_, "the signature does not match the data"},
      {"trusted comment changed",
       [](const std::string& t) { return edit_lines(t, [](auto& l) { l[2] += " (edited)"; }); },
       [&] { return key(); }, data_, "the trusted comment does not match the global signature"},
      {"algorithm byte switched",
       [](const std::string& t) {
         return edit_lines(t, [](auto& l) {
           l[1] = edit_line_bytes(l[1], [](auto& b) { b[1] = (b[1] == 'D') ? 'd' : 'D'; });
         });
       },
       [&] { return key(); }, data_, "the signature does not match the data"},
  };
  for (const auto& [algorithm, text] : {std::pair{"prehashed", prehashed_text_},
                                        std::pair{"legacy", legacy_text_}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(algorithm) + ": " + c.name);
      // Decoded outside the try block: every edit above leaves a readable text, and a decoding
      // error here must fail the test, not pass for a refused verification.
      const auto signature = Signature::decode(c.signature(text));
      try {
        verify(c.key(), signature, c.data);
        // Reached only when verify() did not throw, so a case that expects an error fails here.
        EXPECT_EQ(c.error, "") << "verified";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

// The digest of data given piece by piece serves an "ED" signature as the
// data itself does; a legacy signature needs the data and is refused.
TEST_F(SignedData, APrehashedSignatureVerifiesOverTheDigestOfPieces) {
  const auto digest_of = [](std::string_view data, std::size_t piece) {
    Digest digest;
    // substr() shortens the last piece: 26 bytes in pieces of 7 give 7, 7, 7 and 5. `piece` must
    // not be 0, or the loop would not advance.
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const auto part = data.substr(at, piece);
      digest.update({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
    }
    return digest.finish();
  };
  const auto prehashed = Signature::decode(prehashed_text_);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, data_.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_NO_THROW(verify_digest(key(), prehashed, digest_of(data_, piece)));
    try {
      verify_digest(key(), prehashed, digest_of(data_ + " ", piece));
      ADD_FAILURE() << "verified";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "the signature does not match the data");
    }
  }
  try {
    // The digest is the right one for the signed data; the refusal comes from the signature's
    // algorithm alone.
    verify_digest(key(), Signature::decode(legacy_text_), digest_of(data_, 1));
    ADD_FAILURE() << "verified";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "the signature covers the data itself, not its digest");
  }
}

TEST_F(SignedData, EmptyAndLargeFilesVerify) {
  // 3 MiB and 17 bytes, so the size is no multiple of a round block size and a last partial block
  // has to be handled.
  const std::string large(3 * 1024 * 1024 + 17, 'x');
  for (const auto& content : {std::string(), large}) {
    // Overwrites the file signed in SetUp(), so the fixture's own signatures no longer apply and
    // each round signs again.
    testing::write_file(data_file_, content);
    for (bool legacy : {false, true}) {
      SCOPED_TRACE(std::to_string(content.size()) + (legacy ? " legacy" : " prehashed"));
      const auto sig = Signature::decode(testing::signing::sign(key_, data_file_, legacy));
      EXPECT_NO_THROW(verify(key(), sig, content));
      EXPECT_THROW(verify(key(), sig, content + "!"), Error);
    }
  }
}

}  // namespace
}  // namespace kestrova::minisign
