#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova {

// One file of the page, stored as a single brotli stream.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-....js", ...
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t plain_size;
};

// The page's files, sorted by path.
struct AssetTable {
  const EmbeddedAsset* entries;
  std::size_t count;
};

// The table compiled into the program (library kestrova_page_assets).
extern const AssetTable kPageAssets;

struct AssetResponse {
  int status = 404;  // 200, or 404 for a path that is not in the table
  std::string mime_type;
  std::string body;
};

// Media type of a file by its extension.
std::string_view mime_type_for(std::string_view path);

// Looks the request path up (any query or fragment already removed) and
// answers with the decompressed bytes. A path that is not a key, or whose
// stream does not decompress, is not found.
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

// A file as the decoded table holds it; the bytes live as long as the table.
struct DecodedAsset {
  std::string_view mime_type;
  std::string_view body;
};

// The table's files, each decompressed at most once and then kept, so that a
// request is answered without decoding anything. `decode_ahead` does the work
// on a thread of its own before the first request comes; a request for a file
// that thread has not reached yet decodes it on the spot, and one for the file
// it is decoding waits for it.
class DecodedAssets {
 public:
  explicit DecodedAssets(const AssetTable& table);
  ~DecodedAssets();  // waits for the thread of decode_ahead
  DecodedAssets(const DecodedAssets&) = delete;
  DecodedAssets& operator=(const DecodedAssets&) = delete;

  // Starts decoding every file: "/index.html" first, then the files under
  // "/assets/" (the script and the style sheet that it names), then the rest.
  // Calls after the first do nothing.
  void decode_ahead();

  // The file at `path`, or nothing when `path` is not a key or its stream
  // does not decompress (the same answers as serve_asset).
  std::optional<DecodedAsset> find(std::string_view path);

 private:
  struct Slot {
    std::once_flag once;
    std::optional<std::string> body;  // unset: not decodable
  };
  const std::string* decoded(std::size_t index);

  const AssetTable& table_;
  std::unique_ptr<Slot[]> slots_;
  std::once_flag ahead_;
  std::thread worker_;
};

}  // namespace kestrova
