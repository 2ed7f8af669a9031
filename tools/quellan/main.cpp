// quellan: checks every signature file (".sig") below a folder of release bundles against the
// update public key, before the bundles are published. Both the key file and the signature
// files hold a wrapped minisign text (one line of Base64 around the minisign text). The run
// stops at the first problem: one "[quellan] ..." line on standard error and exit code 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "minisign/minisign.h"

#ifndef QUELLAN_DEFAULT_PUBKEY
#error "QUELLAN_DEFAULT_PUBKEY must name the default public key file"
#endif

namespace fs = std::filesystem;
namespace minisign = kestrova::minisign;

namespace quellan {
namespace {

constexpr std::string_view kUsage =
    "Usage: cmake --build build --target quellan && build/bin/quellan "
    "--root <bundle-dir> [--pubkey <path>]\n";

constexpr std::size_t kPublicKeyBytes = 42;
constexpr std::size_t kSignatureBytes = 74;

// The first failure of a run; `run` turns it into its message.
struct Failure {
  std::string message;
};

std::string text_of(const fs::path& p) { return p.native(); }

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " +
         std::to_string(error) + ")";
}

// Whether the file information of `p` can be read, following a symbolic link.
bool exists_following_links(const fs::path& p) {
  struct stat info {};
  return ::stat(p.c_str(), &info) == 0;
}

// Opens `p` for reading, hands the descriptor to `read` (which returns 0 or
// an errno) and closes it. Returns 0, or the errno of what failed.
template <class Read>
int with_open_file(const fs::path& p, Read read) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failure = read(fd);
  ::close(fd);
  return failure;
}

// Reads `fd` to its end, each time into the span `room()` gives, and tells
// `took(n)` how many bytes came. Returns 0, or the errno of the read that failed.
template <class Room, class Took>
int read_to_end(int fd, Room room, Took took) {
  for (;;) {
    const auto at = room();
    const ssize_t n = ::read(fd, at.data(), at.size_bytes());
    if (n > 0) {
      took(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// The bytes of a file read whole (a key, a signature, or a file that a
// legacy "Ed" signature covers), in a buffer of their own that is not
// filled before it is read into.
class FileContent {
 public:
  FileContent() = default;
  FileContent(FileContent&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  FileContent& operator=(FileContent&&) = delete;
  ~FileContent() { std::free(data_); }

  std::string_view text() const { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  // The room after the bytes read so far, made twice as large when there is none.
  std::span<char> room() {
    if (size_ == capacity_) reserve(2 * capacity_);
    return {data_ + size_, capacity_ - size_};
  }
  void added(std::size_t n) { size_ += n; }

  // Room for at least `capacity` bytes, keeping those read so far.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    char* bigger = static_cast<char*>(std::realloc(data_, capacity));
    if (!bigger) throw std::bad_alloc();
    data_ = bigger;
    capacity_ = capacity;
  }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The whole content of a file, or the operating system's error text. The
// buffer is made at the size the file has when it is opened, so the file is
// read straight into place; a file that grows meanwhile is read to its end
// all the same.
std::optional<FileContent> read_whole_file(const fs::path& p, std::string& error) {
  FileContent content;
  const int failure = with_open_file(p, [&](int fd) {
    struct stat info {};
    std::size_t expected = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      expected = static_cast<std::size_t>(info.st_size);
    }
    try {
      content.reserve(expected + 1);  // one byte more, so that the end is seen without growing
      return read_to_end(fd, [&] { return content.room(); }, [&](std::size_t n) { content.added(n); });
    } catch (const std::bad_alloc&) {
      return ENOMEM;  // a file larger than the memory there is to read it into
    }
  });
  if (failure != 0) {
    error = os_error_text(failure);
    return std::nullopt;
  }
  return content;
}

// The BLAKE2b-512 digest of a file, read in pieces through one small buffer
// (small enough to stay in the processor's cache between the read and the
// hash), or the operating system's error text: all an "ED" signature needs,
// so a release bundle of any size is checked in a little memory.
std::optional<minisign::DigestBytes> digest_of_file(const fs::path& p, std::string& error) {
  std::array<std::uint8_t, std::size_t{64} << 10> buffer;  // read into before it is hashed
  minisign::Digest digest;
  const int failure = with_open_file(p, [&](int fd) {
    return read_to_end(fd, [&] { return std::span<std::uint8_t>(buffer); },
                       [&](std::size_t n) { digest.update({buffer.data(), n}); });
  });
  if (failure != 0) {
    error = os_error_text(failure);
    return std::nullopt;
  }
  return digest.finish();
}

// The key id bytes of a decoded key line or signature line.
minisign::KeyId key_id_of(const std::vector<std::uint8_t>& line_bytes) {
  minisign::KeyId id{};
  std::copy_n(line_bytes.begin() + 2, id.size(), id.begin());
  return id;
}

// Paths compared component by component, each component by its bytes.
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

bool has_sig_extension(const fs::path& p) {
  const std::string name = p.filename().native();
  const auto dot = name.rfind('.');
  // A bare dot file (".sig") has no extension.
  return dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == "sig";
}

}  // namespace

// Reads a file in the wrapped minisign text form and returns the minisign text inside.
std::string decode_wrapped_text(const fs::path& path) {
  std::string error;
  const auto content = read_whole_file(path, error);
  if (!content) throw Failure{"could not read " + text_of(path) + ": " + error};
  if (!minisign::is_utf8(content->text())) {
    throw Failure{"could not read " + text_of(path) + ": the file is not valid UTF-8 text"};
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = minisign::decode_base64(minisign::trim(content->text()));
  } catch (const minisign::Error& e) {
    throw Failure{"could not base64 decode " + text_of(path) + ": " + e.what()};
  }
  std::string text(bytes.begin(), bytes.end());
  if (!minisign::is_utf8(text)) {
    throw Failure{"could not parse " + text_of(path) +
                  " as UTF-8: the decoded bytes are not valid UTF-8"};
  }
  return text;
}

// Every regular file named "*.sig" below `root` (the root itself included), in check order.
// Symbolic links below the root are not followed; entries that cannot be read are skipped.
std::vector<fs::path> collect_signature_paths(const fs::path& root) {
  std::vector<fs::path> found;
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return found;
  if (S_ISREG(info.st_mode)) {
    if (has_sig_extension(root)) found.push_back(root);
    return found;
  }
  if (!S_ISDIR(info.st_mode)) return found;

  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status) && has_sig_extension(it->path())) {
        found.push_back(it->path());
      }
    }
  }
  std::sort(found.begin(), found.end(), component_less);
  return found;
}

namespace {

// The key id text of a public key, read by the tool's own rules after the minisign reading.
std::string public_key_id_text(const std::string& text) {
  const auto lines = minisign::split_lines(text);
  if (lines.empty()) throw Failure{"updater public key is missing its comment line"};
  if (lines.size() < 2) throw Failure{"updater public key is missing its key data"};
  std::vector<std::uint8_t> bytes;
  try {
    bytes = minisign::decode_base64(minisign::trim(lines[1]));
  } catch (const minisign::Error& e) {
    throw Failure{std::string("could not decode updater public key data: ") + e.what()};
  }
  if (bytes.size() != kPublicKeyBytes) throw Failure{"updater public key has an unexpected length"};
  return minisign::key_id_text(key_id_of(bytes));
}

// The key id text of a signature, read by the tool's own rules after the minisign reading.
std::string signature_key_id_text(const std::string& text) {
  const auto lines = minisign::split_lines(text);
  if (lines.empty()) throw Failure{"signature is missing its comment line"};
  if (lines.size() < 2) throw Failure{"signature is missing its signature data"};
  std::vector<std::uint8_t> bytes;
  try {
    bytes = minisign::decode_base64(minisign::trim(lines[1]));
  } catch (const minisign::Error& e) {
    throw Failure{std::string("could not decode signature data: ") + e.what()};
  }
  if (bytes.size() != kSignatureBytes) throw Failure{"signature has an unexpected length"};
  return minisign::key_id_text(key_id_of(bytes));
}

void check_signature(const fs::path& sig_path, const minisign::PublicKey& key,
                     const std::string& key_id) {
  if (!minisign::is_utf8(sig_path.filename().native())) {
    throw Failure{"invalid signature filename: " + text_of(sig_path)};
  }
  const fs::path signed_path = fs::path(sig_path).replace_extension();
  if (!exists_following_links(signed_path)) {
    throw Failure{"signature " + text_of(sig_path) + " does not have a matching asset " +
                  text_of(signed_path)};
  }

  const std::string text = decode_wrapped_text(sig_path);
  minisign::Signature signature;
  try {
    signature = minisign::Signature::decode(text);
  } catch (const minisign::Error& e) {
    throw Failure{"could not decode signature " + text_of(sig_path) + ": " + e.what()};
  }
  const std::string signature_id = signature_key_id_text(text);
  if (signature_id != key_id) {
    throw Failure{"signature " + text_of(sig_path) + " was created with updater key " +
                  signature_id + ", but the app is configured for " + key_id};
  }

  // An "ED" signature covers the file's digest, which is taken as the file
  // is read; a legacy "Ed" one covers the bytes, which are read whole.
  std::string error;
  const auto unreadable = [&] {
    return Failure{"could not read signed asset " + text_of(signed_path) + ": " + error};
  };
  try {
    if (signature.algorithm == minisign::Algorithm::Prehashed) {
      const auto digest = digest_of_file(signed_path, error);
      if (!digest) throw unreadable();
      minisign::verify_digest(key, signature, *digest);
    } else {
      const auto data = read_whole_file(signed_path, error);
      if (!data) throw unreadable();
      minisign::verify(key, signature, data->bytes());
    }
  } catch (const minisign::Error& e) {
    throw Failure{"signature verification failed for " + text_of(signed_path) + " using " +
                  text_of(sig_path) + ": " + e.what()};
  }
  std::cout << "[quellan] ok " << text_of(signed_path) << " (" << signature_id << ")\n"
            << std::flush;
}

}  // namespace

// Reads the command line and checks the whole folder; returns the first failure's message.
std::optional<std::string> run(std::span<char* const> args) {
  try {
    std::optional<fs::path> root;
    fs::path key_path = QUELLAN_DEFAULT_PUBKEY;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view arg = args[i];
      if (arg == "--root") {
        if (i + 1 >= args.size()) throw Failure{"missing value for --root"};
        root = fs::path(args[++i]);
      } else if (arg == "--pubkey") {
        if (i + 1 >= args.size()) throw Failure{"missing value for --pubkey"};
        key_path = fs::path(args[++i]);
      } else if (arg == "--help" || arg == "-h") {
        std::cout << kUsage << std::flush;
        return std::nullopt;
      } else {
        throw Failure{"unexpected argument: " + std::string(arg)};
      }
    }
    if (!root) throw Failure{"missing required --root argument"};

    const std::string key_text = decode_wrapped_text(key_path);
    minisign::PublicKey key;
    try {
      key = minisign::PublicKey::decode(key_text);
    } catch (const minisign::Error& e) {
      throw Failure{"could not decode " + text_of(key_path) + ": " + e.what()};
    }
    const std::string key_id = public_key_id_text(key_text);
    std::cout << "[quellan] using updater public key " << key_id << " from " << text_of(key_path)
              << '\n'
              << std::flush;

    if (!exists_following_links(*root)) {
      throw Failure{"bundle directory does not exist: " + text_of(*root)};
    }
    const auto signatures = collect_signature_paths(*root);
    if (signatures.empty()) throw Failure{"no .sig files were found under " + text_of(*root)};
    for (const auto& sig_path : signatures) check_signature(sig_path, key, key_id);
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure.message;
  }
}

}  // namespace quellan

int main(int argc, char** argv) {
  const std::span<char* const> args(argv + (argc > 0 ? 1 : 0),
                                    static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  if (const auto failure = quellan::run(args)) {
    std::cout.flush();
    std::cerr << "[quellan] " << *failure << '\n' << std::flush;
    return 1;
  }
  return 0;
}
