// tar.xz extraction (see extract_target.h).
//
// An input that starts with the XZ magic bytes is taken as the whole .tar.xz
// file, so the XZ layer sees damaged streams too. Any other input is taken as
// a tar stream and compressed here (fast preset), so that mutations reach the
// tar entries and the path rules instead of dying in the XZ checksum.

#include <lzma.h>

#include <string>
#include <vector>

#include "extract_target.h"

namespace {

constexpr std::string_view kXzMagic("\xFD" "7zXZ\x00", 6);

std::string compress(std::string_view tar) {
  std::vector<std::uint8_t> out(lzma_stream_buffer_bound(tar.size()));
  std::size_t written = 0;
  const lzma_ret ret = lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr,
                                               reinterpret_cast<const std::uint8_t*>(tar.data()), tar.size(),
                                               out.data(), &written, out.size());
  if (ret != LZMA_OK) kestrova::fuzz::fail(__FILE__, __LINE__, "xz compression failed", "");
  return {reinterpret_cast<const char*>(out.data()), written};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kestrova::fuzz::ExtractionSandbox sandbox("package.tar.xz");
  const std::string_view input = kestrova::fuzz::as_text(data, size);
  const std::string bytes = input.starts_with(kXzMagic) ? std::string(input) : compress(input);
  sandbox.write_archive(bytes);
  sandbox.run(kestrova::models::PluginPackageFileType::TarXz, bytes);
  return 0;
}
