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

// The order in which the window's requests for the document's own files are
// answered. The engine paints its first frame as soon as the style sheet is
// in, and each frame it paints holds up the UI thread, through which the rest
// of the script's delivery passes; yet nothing can be shown before the script
// has run, and the script does not run before the style sheet is in either.
// So a request for the style sheet that comes while the script is being
// delivered waits until that delivery has ended. Not thread-safe: the UI
// thread answers every request.
class ScriptFirst {
 public:
  // `document`: the page document; its script and style sheet are the files
  // it names with src="./..." in a script element and href="./..." in a
  // stylesheet link. A document that names neither holds nothing.
  explicit ScriptFirst(std::string_view document);

  // A request for `path` arrives. Answers whether it must wait; a request
  // for the script counts as a delivery under way until `script_ended`.
  bool hold(std::string_view path);

  // One delivery of the script has ended (done, failed or cancelled).
  // Answers whether the requests that waited may now be answered.
  bool script_ended();

  const std::string& script() const { return script_; }
  const std::string& style_sheet() const { return style_sheet_; }

 private:
  std::string script_;       // "/assets/index-....js", or empty
  std::string style_sheet_;  // "/assets/index-....css", or empty
  int deliveries_ = 0;
};

}  // namespace kestrova
