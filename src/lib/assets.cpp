#include "lib/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace kestrova {

std::string_view mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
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

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedAsset* begin = table.entries;
  const EmbeddedAsset* end = table.entries + table.count;
  auto it = std::lower_bound(begin, end, path, [](const EmbeddedAsset& a, std::string_view p) {
    return std::string_view(a.path) < p;
  });
  AssetResponse response;
  if (it == end || std::string_view(it->path) != path) return response;

  std::string body(it->plain_size, '\0');
  std::size_t decoded = body.size();
  auto result = BrotliDecoderDecompress(it->stored_size, it->data, &decoded,
                                        reinterpret_cast<uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->plain_size) return response;
  response.status = 200;
  response.mime_type = std::string(mime_type_for(path));
  response.body = std::move(body);
  return response;
}

}  // namespace kestrova
