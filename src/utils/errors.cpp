/*
 * Gives each error two texts, the wrapped one and a display form that adds the prefix of its kind.
 * The public constructors and the factories end in the private constructors, with the I/O
 * factories first joining context, path and system text. The display form is built at
 * construction, so what() only hands out a pointer into the object. Paths pass through
 * to_lossy_utf8, which keeps a file name with broken bytes from making the message invalid UTF-8.
 */
#include "utils/errors.h"

namespace kestrova {

namespace {

std::string display_for(AppError::Kind kind, const std::string& inner) {
  switch (kind) {
    case AppError::Kind::Message:
    case AppError::Kind::Canceled:
      return inner;
    case AppError::Kind::Io:
      return "I/O error: " + inner;
    case AppError::Kind::Network:
      return "Network error: " + inner;
    case AppError::Kind::Json:
      return "JSON error: " + inner;
    case AppError::Kind::Archive:
      return "Archive error: " + inner;
    // The inner text is left out of the display here and can be read only through inner_text().
    case AppError::Kind::PathResolution:
      return "Path resolution failed";
  }
  return inner;
}

}  // namespace

// display_ is declared last, so display_for reads kind_ and inner_ after they are set, not the
// moved-from parameter.
AppError::AppError(Kind kind, std::string inner)
    : kind_(kind), inner_(std::move(inner)), display_(display_for(kind_, inner_)) {}

AppError::AppError(Kind kind, std::string inner, std::string display)
    : kind_(kind), inner_(std::move(inner)), display_(std::move(display)) {}

// The context must stand before the kind's prefix, so both texts are passed on ready-made. "I/O
// error: disk full" in the context "Saving" becomes "Saving: I/O error: disk full"; the
// two-argument constructor would give "I/O error: Saving: disk full".
AppError AppError::with_context(std::string_view context) const {
  const std::string prefix = std::string(context) + ": ";
  return AppError(kind_, prefix + inner_, prefix + display_);
}

AppError::AppError(IoError e) : AppError(Kind::Io, std::move(e.text)) {}
AppError::AppError(NetworkError e) : AppError(Kind::Network, std::move(e.text)) {}
AppError::AppError(JsonError e) : AppError(Kind::Json, std::move(e.text)) {}
AppError::AppError(ArchiveError e) : AppError(Kind::Archive, std::move(e.text)) {}
AppError::AppError(ShellError e) : AppError(Kind::PathResolution, std::move(e.text)) {}

AppError AppError::message(std::string text) { return AppError(Kind::Message, std::move(text)); }
AppError AppError::canceled(std::string text) { return AppError(Kind::Canceled, std::move(text)); }

AppError AppError::invalid_path(const std::filesystem::path& path, std::string_view reason) {
  std::string text = to_lossy_utf8(path.native());
  text += " is not a valid OBS location: ";
  text += reason;
  return message(std::move(text));
}

AppError AppError::io(std::error_code code, std::string_view context) {
  std::string text;
  if (!context.empty()) {
    text += context;
    text += ": ";
  }
  text += io_error_text(code);
  return AppError(IoError{std::move(text), code});
}

std::string io_error_text(std::error_code code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

AppError AppError::io_at(std::error_code code, std::string_view what, const std::filesystem::path& path) {
  std::string context(what);
  context += ' ';
  context += to_lossy_utf8(path.native());
  return io(code, context);
}

std::string to_lossy_utf8(std::string_view s) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1,
    // or F5 and above.
    size_t len = 0;
    uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED,
      // and values above U+10FFFF after F4.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence yields one
    // replacement character for the bytes read so far.
    size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      unsigned char cc = p[i + j];
      uint32_t l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (cc < l || cc > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // j is at least 1, so the loop always advances. For E2 82 41 it stops at 2: one replacement
      // stands for E2 82, and 41 is then read afresh as "A".
      i += j;
    }
  }
  return out;
}

}  // namespace kestrova
