// Archive extraction of archives built from a list of entries (see
// extract_target.h for the checks).
//
// The raw-byte targets spend most inputs on damaged headers; this one reads
// the input as entries - kind (file, folder, symbolic link, hard link), a
// path and a link target made of a few components such as "a", "..", "." and
// "", optionally rooted - and writes them with libarchive's writer as a
// tar.xz or a ZIP, so that every run tries a combination of names and links.

#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>
#include <vector>

#include "extract_target.h"

namespace {

using kestrova::models::PluginPackageFileType;

constexpr std::array<const char*, 10> kComponents = {"a", "b", "l", "..", ".", "", "keep.txt", "canary", "dest", "x\\.."};

std::string make_path(FuzzedDataProvider& in) {
  std::string path;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) path = "/";
  const int count = in.ConsumeIntegralInRange<int>(1, 4);
  for (int i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += kComponents[in.ConsumeIntegralInRange<std::size_t>(0, kComponents.size() - 1)];
  }
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) path += '/';
  return path;
}

std::string build(FuzzedDataProvider& in, bool zip) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
    archive_write_set_options(a, "xz:compression-level=0");
  }
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* e = archive_entry_new();
  const int entries = in.ConsumeIntegralInRange<int>(1, 10);
  for (int i = 0; i < entries && in.remaining_bytes() > 0; ++i) {
    archive_entry_clear(e);
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    const std::string path = make_path(in);
    archive_entry_copy_pathname(e, path.c_str());
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_entry_set_perm(e, in.ConsumeBool() ? 0755 : 0644);
    std::string data;
    switch (kind) {
      case 0:
        archive_entry_set_filetype(e, AE_IFREG);
        data = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 8));
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        break;
      case 1:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case 2:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_copy_symlink(e, make_path(in).c_str());
        break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_copy_hardlink(e, make_path(in).c_str());
        break;
    }
    archive_write_header(a, e);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return {buffer.data(), used};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kestrova::fuzz::ExtractionSandbox tar_sandbox("package.tar.xz");
  static kestrova::fuzz::ExtractionSandbox zip_sandbox("package.zip");
  FuzzedDataProvider in(data, size);
  const bool zip = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  const std::string bytes = build(in, zip);
  auto& sandbox = zip ? zip_sandbox : tar_sandbox;
  sandbox.write_archive(bytes);
  sandbox.run(zip ? PluginPackageFileType::Zip : PluginPackageFileType::TarXz, bytes);
  return 0;
}
