#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace kestrova {

// Errors of the platform components that AppError wraps. Each keeps its own
// text; AppError adds the prefix of its kind when it is displayed.
struct IoError {
  std::string text;
  std::error_code code;
};
struct NetworkError {
  std::string text;
};
struct JsonError {
  std::string text;
};
struct ArchiveError {
  std::string text;
};
struct ShellError {
  std::string text;
};

// The one error type of the back end. Every fallible operation throws it;
// each command turns it into its display text for the page.
class AppError : public std::exception {
 public:
  enum class Kind { Message, Io, Network, Json, Archive, PathResolution, Canceled };

  AppError(IoError e);
  AppError(NetworkError e);
  AppError(JsonError e);
  AppError(ArchiveError e);
  AppError(ShellError e);

  static AppError message(std::string text);
  static AppError canceled(std::string text);
  // "{path} is not a valid OBS location: {reason}"
  static AppError invalid_path(const std::filesystem::path& path, std::string_view reason);
  // An I/O error from an error code, the operation's own text first when given.
  static AppError io(std::error_code code, std::string_view context = {});
  // An I/O error that names the file or folder it concerns:
  // "{what} {path}: {system text}", e.g. "Could not write to /tmp: Permission
  // denied (os error 13)" after the "I/O error: " of its display.
  static AppError io_at(std::error_code code, std::string_view what, const std::filesystem::path& path);

  Kind kind() const noexcept { return kind_; }
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

  // The wrapped error's own text (for kinds 2-6) or the message itself.
  const std::string& inner_text() const noexcept { return inner_; }

  // The same error told in a wider context: its display text becomes
  // "{context}: {display}" and its kind stays (a cancellation stays a
  // cancellation, an I/O error an I/O error).
  AppError with_context(std::string_view context) const;

 private:
  AppError(Kind kind, std::string inner);
  AppError(Kind kind, std::string inner, std::string display);
  Kind kind_;
  std::string inner_;
  std::string display_;
};

// The platform's own text of an I/O error code, "{text} (os error {n})":
// what AppError::io(code) wraps, without the "I/O error: " prefix of its
// display form.
std::string io_error_text(std::error_code code);

// Lossy UTF-8 rendering: every invalid byte sequence becomes U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

}  // namespace kestrova
