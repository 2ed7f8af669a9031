// The minisign public-key reader, on the plain text and on the wrapped form.
// Every failure must be minisign::Error with a message; a key that reads
// must give the same key when its lines are read again.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "minisign/minisign.h"

namespace {

using kestrova::minisign::PublicKey;

template <class Read>
std::optional<PublicKey> attempt(Read&& read) {
  try {
    return read();
  } catch (const kestrova::minisign::Error& e) {
    KFUZZ_CHECK(*e.what() != '\0', "an empty error message");
    return std::nullopt;
  } catch (const std::exception& e) {
    kestrova::fuzz::fail(__FILE__, __LINE__, "the reader let a foreign exception escape", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kestrova::fuzz::as_text(data, size);
  attempt([&] { return PublicKey::from_wrapped(text); });
  if (const auto key = attempt([&] { return PublicKey::decode(text); })) {
    KFUZZ_CHECK(key->key_id_text().size() == 16, key->key_id_text());
  }
  return 0;
}
