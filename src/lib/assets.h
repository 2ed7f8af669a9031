#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace kestrova
