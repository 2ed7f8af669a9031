// Writes the generated full-size catalog of common/catalog_documents.h as the
// two documents of a catalog folder, for the benchmark program that has it
// compiled in instead of the shipped one.
//   bench_write_catalog <folder>   (writes curated.json and imported.json)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/catalog_documents.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const auto documents = kestrova::bench::make_catalog_documents();
  for (const auto& [name, text] : {std::pair{"curated.json", &documents.curated},
                                   std::pair{"imported.json", &documents.imported}}) {
    // Written whole, then renamed, so a build never sees half a document.
    const auto path = folder / name;
    const auto part = folder / (std::string(name) + ".part");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << *text;
      if (!out.flush()) {
        std::fprintf(stderr, "could not write %s\n", part.c_str());
        return 1;
      }
    }
    std::filesystem::rename(part, path);
  }
  std::printf("%zu entries in %s\n", documents.entries, folder.c_str());
  return 0;
}
