// ZIP extraction of arbitrary bytes (see extract_target.h).
#include "extract_target.h"

// Feeds the input unchanged as the archive; the static sandbox is reused, so files extracted by
// earlier inputs can remain.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kestrova::fuzz::ExtractionSandbox sandbox("package.zip");
  const std::string_view bytes = kestrova::fuzz::as_text(data, size);
  sandbox.write_archive(bytes);
  sandbox.run(kestrova::models::PluginPackageFileType::Zip, bytes);
  return 0;
}
