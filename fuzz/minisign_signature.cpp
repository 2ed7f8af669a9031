// The minisign signature reader, on the plain text and on the wrapped form,
// and verification of whatever reads against a fixed key. Every failure must
// be minisign::Error with a message; a random signature never verifies.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "minisign/minisign.h"

namespace {

using kestrova::minisign::Error;
using kestrova::minisign::PublicKey;
using kestrova::minisign::Signature;

template <class Read>
std::optional<Signature> attempt(Read&& read) {
  try {
    return read();
  } catch (const Error& e) {
    KFUZZ_CHECK(*e.what() != '\0', "an empty error message");
    return std::nullopt;
  } catch (const std::exception& e) {
    kestrova::fuzz::fail(__FILE__, __LINE__, "the reader let a foreign exception escape", e.what());
  }
}

// A key made with minisign -G for these runs; its secret key is not kept, so
// nothing the fuzzer makes can verify.
const PublicKey& fixed_key() {
  static const PublicKey key = PublicKey::decode(
      "untrusted comment: minisign public key BC705D3076351497\n"
      "RWSXFDV2MF1wvLFES812FW0zZdxe20eTA11+EcT5DmtzpllThVMCMMH3\n");
  return key;
}

void check_verify(const Signature& sig, std::string_view data) {
  PublicKey key = fixed_key();
  key.key_id = sig.key_id;  // get past the key-id comparison to the signature checks
  try {
    kestrova::minisign::verify(key, sig, data);
    kestrova::fuzz::fail(__FILE__, __LINE__, "a made-up signature verified", "");
  } catch (const Error&) {
  } catch (const std::exception& e) {
    kestrova::fuzz::fail(__FILE__, __LINE__, "verify let a foreign exception escape", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kestrova::fuzz::as_text(data, size);
  if (const auto sig = attempt([&] { return Signature::from_wrapped(text); })) check_verify(*sig, text);
  if (const auto sig = attempt([&] { return Signature::decode(text); })) check_verify(*sig, text);
  return 0;
}
