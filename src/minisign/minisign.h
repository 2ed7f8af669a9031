#pragma once

// Reader and verifier of minisign public keys and signatures.
//
// The minisign text form:
//   public key  "untrusted comment: ..." + key line (Base64 of "Ed" | key id[8] | Ed25519 key[32])
//   signature   "untrusted comment: ..." + signature line (Base64 of "Ed"/"ED" | key id[8] |
//               Ed25519 signature[64]) + "trusted comment: ..." + global signature line
//               (Base64 of an Ed25519 signature[64] over the signature bytes followed by the
//               trusted comment's text)
// "ED" signs the BLAKE2b-512 digest of the data, the legacy "Ed" signs the data itself.
//
// Keys and signatures are stored and shipped in a wrapped form: the whole minisign text encoded
// as one line of standard Base64 with padding; white space around the line is ignored.
//
// Every failure throws `minisign::Error`, whose what() is the text shown to the user.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::minisign {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

enum class Algorithm {
  Legacy,     // "Ed": the signature covers the data itself
  Prehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the data
};

// The key id as minisign prints it: the 8 bytes from the last to the first, each as two
// upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

struct PublicKey {
  std::string untrusted_comment;  // the comment's text, without "untrusted comment: "
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // Reads the two-line minisign text of a public key.
  static PublicKey decode(std::string_view text);
  // Reads the wrapped form (`unwrap` + `decode`).
  static PublicKey from_wrapped(std::string_view wrapped);

  std::string key_id_text() const { return minisign::key_id_text(key_id); }
};

struct Signature {
  std::string untrusted_comment;  // without "untrusted comment: "
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "; covered by the global signature
  std::array<std::uint8_t, 64> global_signature{};

  // Reads the four-line minisign text of a signature.
  static Signature decode(std::string_view text);
  // Reads the wrapped form (`unwrap` + `decode`).
  static Signature from_wrapped(std::string_view wrapped);

  std::string key_id_text() const { return minisign::key_id_text(key_id); }
};

// Checks that `signature` was made by `key` over `data`: the key ids must match, the signature
// must verify over the data (or its BLAKE2b-512 digest for "ED"), and the global signature must
// verify over the signature and the trusted comment. Throws `Error` otherwise.
void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);
void verify(const PublicKey& key, const Signature& signature, std::string_view data);

// A BLAKE2b-512 digest: all an "ED" signature covers.
using DigestBytes = std::array<std::uint8_t, 64>;

// The digest of data given piece by piece: a large file can be checked without being held whole.
class Digest {
 public:
  Digest();
  void update(std::span<const std::uint8_t> piece);
  DigestBytes finish();

 private:
  crypto_generichash_state state_;
};

// `verify` for an "ED" signature, given the digest of the data. A legacy "Ed" signature covers
// the data itself and fails here with "the signature covers the data itself, not its digest".
void verify_digest(const PublicKey& key, const Signature& signature, const DigestBytes& digest);

// --- building blocks of the wrapped form -------------------------------------------------------

// `text` without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) at either end.
std::string_view trim(std::string_view text);

// Decodes standard Base64 (RFC 4648 section 4) with the "=" padding required. Nothing else may
// appear in `text`, white space included. Throws `Error` with the decoder's message.
std::vector<std::uint8_t> decode_base64(std::string_view text);

// Whether `bytes` are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The minisign text inside a wrapped text: trims white space at both ends, decodes the Base64 and
// checks that the result is UTF-8 text. Throws `Error`.
std::string unwrap(std::string_view wrapped);

// The lines of a minisign text: separated by line feeds, a carriage return right before a line
// feed belongs to the line ending, the last line need not end with a line feed. An empty text has
// no line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kestrova::minisign
