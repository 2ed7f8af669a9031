/*
 * Turns minisign text into key and signature records and checks Ed25519 signatures with libsodium.
 * Wrapped text goes through unwrap, split_lines and then one of the decode functions, which throw
 * Error at the first thing that does not fit, so a record that is returned is complete.
 * Verification compares key ids, then checks the signature over the data or its digest, and last
 * the global signature. The verify functions and the Digest constructor initialise libsodium
 * themselves, so callers need no setup call.
 */
#include "minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include <simdjson.h>

namespace kestrova::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

constexpr std::size_t kKeyIdBytes = 8;
// Two algorithm letters, the key id, then the key: 2 + 8 + 32 = 42. The decoders read at offsets
// 0, 2 and 10 because of this layout.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;          // 74
constexpr std::size_t kDigestBytes = crypto_generichash_BYTES_MAX;                     // 64

// The header spells its array sizes as 32 and 64, and libsodium takes keys and signatures as bare
// pointers without a length. If its constants differed, it would read past those arrays or leave
// part of them unread.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64 && kDigestBytes == 64);

void ensure_sodium() {
  // A local static runs sodium_init once even when several threads arrive together. The status is
  // kept, so after a failure later calls throw as well; a positive value means the library was
  // already initialised and is no error.
  static const int status = sodium_init();
  if (status < 0) throw Error("the cryptography library could not be initialised");
}

// "=" counts as a symbol wherever it stands; misplaced padding is left for decode_base64 to catch
// from the decoder's result.
bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool is_blank(std::string_view line) { return trim(line).empty(); }

// The payload of a comment line, or an error when the line does not carry `prefix`.
std::string comment_text(std::string_view line, std::string_view prefix, const char* what) {
  // The prefix includes its final space, so "untrusted comment:" alone is refused, while a prefix
  // followed by nothing gives an empty comment.
  if (!line.starts_with(prefix)) throw Error(what);
  return std::string(line.substr(prefix.size()));
}

// The bytes of a Base64 line, which must be exactly `size` of them.
std::vector<std::uint8_t> decode_line(std::string_view line, std::size_t size, const char* name) {
  std::vector<std::uint8_t> bytes;
  try {
    // Blanks around the line are removed here because decode_base64 itself refuses white space.
    bytes = decode_base64(trim(line));
  } catch (const Error& e) {
    throw Error(std::string(name) + " is not valid Base64: " + e.what());
  }
  // The exact size is what lets callers index the mark bytes and copy at fixed offsets without
  // further range checks.
  if (bytes.size() != size) {
    throw Error(std::string(name) + " has " + std::to_string(bytes.size()) + " bytes instead of " +
                std::to_string(size));
  }
  return bytes;
}

// Blank lines at the end are tolerated, so extra line feeds after the last line do no harm; other
// text there is an error.
void require_nothing_after(const std::vector<std::string_view>& lines, std::size_t used,
                           const char* what) {
  for (std::size_t i = used; i < lines.size(); ++i) {
    if (!is_blank(lines[i])) throw Error(what);
  }
}

// N comes from the destination, and the source range is not checked: `in` must hold at least
// offset + N bytes. For a key line that is 10 + 32 = 42, the size decode_line has enforced.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in,
                std::size_t offset) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

// The id bytes 01 02 03 04 05 06 07 08 give "0807060504030201". libsodium writes lower-case
// digits, so the letters a to f are raised afterwards.
std::string key_id_text(const KeyId& id) {
  KeyId reversed;
  std::reverse_copy(id.begin(), id.end(), reversed.begin());
  // Two digits for each of the 8 bytes plus the terminating NUL that sodium_bin2hex writes: 17.
  char hex[kKeyIdBytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, reversed.data(), reversed.size());
  std::string text(hex);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

// The result is a view into the caller's text and must not outlive it. Text made up of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  // libsodium stops quietly at the first byte outside the alphabet; name it ourselves so the
  // message points at the offending place.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_base64_symbol(static_cast<unsigned char>(text[i]))) {
      throw Error("invalid Base64 character at offset " + std::to_string(i));
    }
  }
  // Four symbols carry three bytes, and the extra 3 leaves room for an incomplete last group. A
  // 56-symbol key line gets 56 / 4 * 3 + 3 = 45 bytes of room for its 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw Error("invalid Base64 length or padding");
  }
  // Because `end` is passed in, the decoder reports where it stopped instead of failing on
  // leftover text. "QQ==QQ==" decodes one byte and stops at offset 4 of 8, which is caught here.
  if (end != text.data() + text.size()) {
    throw Error("unexpected Base64 text after the padding at offset " +
                std::to_string(end - text.data()));
  }
  // Drops the spare room, so that size() is the decoded length decode_line compares.
  out.resize(length);
  return out;
}

bool is_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

std::string unwrap(std::string_view wrapped) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = decode_base64(trim(wrapped));
  } catch (const Error& e) {
    throw Error(std::string("not a wrapped minisign text: ") + e.what());
  }
  std::string text(bytes.begin(), bytes.end());
  // decode later cuts the comments out at ASCII prefixes and line ends, which keeps them valid
  // UTF-8 after this one check. Calling decode directly skips it.
  if (!is_utf8(text)) throw Error("the wrapped minisign text does not hold UTF-8 text");
  return text;
}

// The lines are views into `text`. "a\r\nb\r" gives "a" and "b\r", since a carriage return is
// dropped only before a line feed; "a\n" gives one line, not a second empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

PublicKey PublicKey::decode(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty()) throw Error("the public key text is empty");
  PublicKey key;
  key.untrusted_comment = comment_text(lines[0], kUntrustedPrefix,
                                       "the public key's first line is not an untrusted comment");
  if (lines.size() < 2) throw Error("the public key has no key line");
  const auto bytes = decode_line(lines[1], kPublicKeyBytes, "the public key's key line");
  // A key carries the mark "Ed" whichever algorithm its signatures use; "ED" is accepted in
  // signatures only.
  if (bytes[0] != 'E' || bytes[1] != 'd') throw Error("unsupported public key algorithm");
  require_nothing_after(lines, 2, "unexpected text after the public key's key line");
  copy_bytes(key.key_id, bytes, 2);
  copy_bytes(key.key, bytes, 2 + kKeyIdBytes);
  return key;
}

// The unwrapped string is a temporary that lives until decode returns. decode copies what it
// keeps, so no view into it survives.
PublicKey PublicKey::from_wrapped(std::string_view wrapped) { return decode(unwrap(wrapped)); }

Signature Signature::decode(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.empty()) throw Error("the signature text is empty");
  Signature sig;
  sig.untrusted_comment = comment_text(lines[0], kUntrustedPrefix,
                                       "the signature's first line is not an untrusted comment");
  if (lines.size() < 2) throw Error("the signature has no signature line");
  const auto bytes = decode_line(lines[1], kSignatureBytes, "the signature line");
  // The case of the second letter alone decides whether verification uses the data or its digest.
  if (bytes[0] == 'E' && bytes[1] == 'd') {
    sig.algorithm = Algorithm::Legacy;
  } else if (bytes[0] == 'E' && bytes[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    throw Error("unsupported signature algorithm");
  }
  copy_bytes(sig.key_id, bytes, 2);
  copy_bytes(sig.signature, bytes, 2 + kKeyIdBytes);
  if (lines.size() < 3) throw Error("the signature has no trusted comment line");
  sig.trusted_comment = comment_text(lines[2], kTrustedPrefix,
                                     "the signature's third line is not a trusted comment");
  if (lines.size() < 4) throw Error("the signature has no global signature line");
  // This line has no mark or key id, just the 64 signature bytes, hence the copy from offset 0.
  const auto global = decode_line(lines[3], crypto_sign_BYTES, "the global signature line");
  copy_bytes(sig.global_signature, global, 0);
  require_nothing_after(lines, 4, "unexpected text after the global signature");
  return sig;
}

Signature Signature::from_wrapped(std::string_view wrapped) { return decode(unwrap(wrapped)); }

namespace {

// Runs before the signature check so that a wrong key is reported by its id rather than as data
// that does not match. Equal ids prove nothing by themselves.
void check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    throw Error("the signature was made with key " + signature.key_id_text() + ", not with key " +
                key.key_id_text());
  }
}

// The signature over `message` (the data, or its digest for "ED"), then the global signature.
void verify_message(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    throw Error("the signature does not match the data");
  }

  // The global signature covers the 64 signature bytes followed directly by the comment text,
  // without its prefix or line ending. Changing that order or content makes genuine signatures
  // fail.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    throw Error("the trusted comment does not match the global signature");
  }
}

}  // namespace

Digest::Digest() {
  ensure_sodium();
  // No key and a 64-byte result. BLAKE2b mixes the output length into the hash, so a shorter
  // setting would not give a prefix of this digest.
  crypto_generichash_init(&state_, nullptr, 0, kDigestBytes);
}

// How the data is cut does not matter: "ab" then "c" gives the same digest as "abc".
void Digest::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_, piece.data(), piece.size());
}

// Ends the hash, so call it once, after the last update; more data needs a new Digest.
DigestBytes Digest::finish() {
  DigestBytes digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

void verify_digest(const PublicKey& key, const Signature& signature, const DigestBytes& digest) {
  ensure_sodium();
  check_key_id(key, signature);
  // Without this test a legacy signature would be checked against the digest bytes and reported as
  // not matching the data.
  if (signature.algorithm != Algorithm::Prehashed) {
    throw Error("the signature covers the data itself, not its digest");
  }
  verify_message(key, signature, digest);
}

void verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  ensure_sodium();
  check_key_id(key, signature);
  if (signature.algorithm == Algorithm::Prehashed) {
    Digest digest;
    digest.update(data);
    // The temporary digest lives until verify_message returns, so the span made from it stays
    // valid.
    verify_message(key, signature, digest.finish());
  } else {
    verify_message(key, signature, data);
  }
}

void verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  verify(key, signature,
         std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                       data.size()));
}

}  // namespace kestrova::minisign
