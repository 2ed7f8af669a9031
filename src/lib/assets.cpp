/*
 * Finds the page's embedded files by path, decompresses them and names their media type. A lookup
 * turns the path into a table index and decodes that entry: serve_asset does so afresh on each
 * call, while DecodedAssets keeps one slot per index, filled by its worker thread or by a request,
 * whichever comes first. ScriptFirst stands apart: it takes two paths from the document once and
 * then counts script deliveries, so each script request given to hold needs a matching
 * script_ended.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "utils/ascii.h"

namespace kestrova {

std::string_view mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "/assets.v2/readme" the dot is at 7 and
  // the slash at 10, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = ascii::lower(path.substr(dot + 1));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

namespace {

// Index of the entry whose key is `path`, or nothing.
std::optional<std::size_t> find_entry(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* begin = table.entries;
  const EmbeddedAsset* end = table.entries + table.count;
  // The binary search needs the entries in ascending byte order of path; in an unsorted table it
  // could miss a file that is there.
  auto it = std::lower_bound(begin, end, path, [](const EmbeddedAsset& a, std::string_view p) {
    return std::string_view(a.path) < p;
  });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;
  return static_cast<std::size_t>(it - begin);
}

std::optional<std::string> decode(const EmbeddedAsset& asset) {
  std::string body(asset.plain_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written, so a stream longer or
  // shorter than plain_size is refused.
  std::size_t decoded = body.size();
  auto result = BrotliDecoderDecompress(asset.stored_size, asset.data, &decoded,
                                        reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) return std::nullopt;
  return body;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  AssetResponse response;
  auto index = find_entry(table, path);
  if (!index) return response;
  auto body = decode(table.entries[*index]);
  if (!body) return response;
  response.status = 200;
  response.mime_type = std::string(mime_type_for(path));
  response.body = std::move(*body);
  return response;
}

DecodedAssets::DecodedAssets(const AssetTable& table)
    : table_(table), slots_(std::make_unique<Slot[]>(table.count)) {}

DecodedAssets::~DecodedAssets() {
  // The thread uses the slots and the table reference, so it must end before the members are
  // destroyed. It is not joinable when decode_ahead never ran or got no thread.
  if (worker_.joinable()) worker_.join();
}

const std::string* DecodedAssets::decoded(std::size_t index) {
  Slot& slot = slots_[index];
  // A second caller blocks here until the first has finished. After that the body is not written
  // again, so it can be read without a lock; a failed decode is kept too and not retried.
  std::call_once(slot.once, [&] { slot.body = decode(table_.entries[index]); });
  return slot.body ? &*slot.body : nullptr;
}

void DecodedAssets::decode_ahead() {
  std::call_once(ahead_, [this] {
    std::vector<std::size_t> order;
    auto rank = [](std::string_view path) {
      if (path == "/index.html") return 0;
      return path.starts_with("/assets/") ? 1 : 2;
    };
    for (int r = 0; r < 3; ++r) {
      for (std::size_t i = 0; i < table_.count; ++i) {
        if (rank(table_.entries[i].path) == r) order.push_back(i);
      }
    }
    try {
      worker_ = std::thread([this, order = std::move(order)] {
        for (std::size_t i : order) decoded(i);
      });
    } catch (const std::system_error&) {
      // No thread to spare: each request decodes its file on the spot.
    }
  });
}

std::optional<DecodedAsset> DecodedAssets::find(std::string_view path) {
  auto index = find_entry(table_, path);
  if (!index) return std::nullopt;
  const std::string* body = decoded(*index);
  if (!body) return std::nullopt;
  return DecodedAsset{mime_type_for(path), *body};
}

namespace {

// The path that the element starting at `tag` names with `attribute`="./...",
// as a key of the table ("/..."), or empty.
std::string named_path(std::string_view document, std::string_view tag, std::string_view attribute) {
  // For src="./assets/app.js" the marker ends after "./", and the result is "/assets/app.js".
  const std::string marker = std::string(attribute) + "=\"./";
  for (std::size_t at = document.find(tag); at != std::string_view::npos; at = document.find(tag, at + 1)) {
    const std::size_t end = document.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view element = document.substr(at, end - at);
    const std::size_t value = element.find(marker);
    if (value == std::string_view::npos) continue;
    const std::size_t from = value + marker.size();
    const std::size_t close = element.find('"', from);
    if (close == std::string_view::npos) continue;
    return "/" + std::string(element.substr(from, close - from));
  }
  return {};
}

}  // namespace

ScriptFirst::ScriptFirst(std::string_view document)
    : script_(named_path(document, "<script", "src")),
      style_sheet_(named_path(document, "<link rel=\"stylesheet\"", "href")) {}

bool ScriptFirst::hold(std::string_view path) {
  if (script_.empty() || style_sheet_.empty()) return false;
  if (path == script_) {
    ++deliveries_;
    return false;
  }
  return path == style_sheet_ && deliveries_ > 0;
}

bool ScriptFirst::script_ended() {
  // Two script requests make the count 2: the first end leaves 1 and answers false, the second
  // leaves 0 and answers true. An end without a delivery leaves the count at zero.
  if (deliveries_ > 0) --deliveries_;
  return deliveries_ == 0;
}

}  // namespace kestrova
