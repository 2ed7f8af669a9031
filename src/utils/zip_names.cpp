/*
 * Looks for a NUL byte inside the stored names of a ZIP archive. The end record, searched from the
 * back of the file, leads to the central directory, which is read into memory in one piece and
 * walked header by header. Each central header also gives the place of the entry's local header,
 * where a second copy of the name is checked. Offsets stored in the archive are corrected by one
 * shift, worked out once from where the directory lies. The first NUL found ends the walk.
 */
#include "utils/zip_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::archive_paths {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
// The central directory is read whole; one larger than this is not scanned.
constexpr std::uint64_t kDirectoryLimit = std::uint64_t{256} << 20;

// Goes through unsigned char because a plain char may be signed: a byte such as 0xF0 would then
// sign-extend into the high bits. The bytes 34 12 give 0x1234.
std::uint16_t le16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Gives exactly `size` bytes or nothing. pread may return fewer bytes than asked, so the loop goes
// on from `done`; an interrupted call is repeated, and the end of the file (0) counts as a
// failure.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return out;
}

bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

struct ExtraScan {
  bool nul_in_unicode_path = false;
  std::optional<std::uint64_t> zip64_local_offset;
};

// The extra fields of a header: a NUL in a Unicode Path name, and (for a
// central header whose 32-bit fields are saturated) the 64-bit local offset.
ExtraScan scan_extra(std::string_view extra, bool size_saturated, bool csize_saturated, bool offset_saturated) {
  ExtraScan out;
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = le16(extra.data() + at);
    const std::size_t size = le16(extra.data() + at + 2);
    at += 4;
    // A field that claims more than is left ends the scan, but what earlier fields gave is kept.
    if (at + size > extra.size()) break;
    const std::string_view value = extra.substr(at, size);
    // The name follows a version byte and a four-byte checksum, which may hold zeros of their own
    // and so are left out of the search.
    if (id == kUnicodePathExtra && value.size() > 5 && holds_nul(value.substr(5))) out.nul_in_unicode_path = true;
    if (id == kZip64Extra && offset_saturated) {
      // The ZIP64 field holds only the values whose 32-bit form is saturated, sizes before the
      // offset. With both sizes saturated the offset starts at byte 16 and the value needs 24
      // bytes; with neither it starts at 0.
      const std::size_t skip = (size_saturated ? 8 : 0) + (csize_saturated ? 8 : 0);
      if (value.size() >= skip + 8) out.zip64_local_offset = le64(value.data() + skip);
    }
    at += size;
  }
  return out;
}

struct Directory {
  std::uint64_t start = 0;   // where the central directory lies in the file
  std::uint64_t size = 0;
  // Added to stored offsets, modulo 2^64: the length of data in front of the
  // archive (a stub before a self-extracting archive), or less.
  std::uint64_t shift = 0;
};

// Finds the central directory through the end record (and its ZIP64 form).
std::optional<Directory> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndRecordSize) return std::nullopt;
  // The archive comment's length is a 16-bit number, so the end record starts at most 65535 + 22 =
  // 65557 bytes before the end of the file.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 0xFFFF + kEndRecordSize);
  const std::uint64_t tail_start = file_size - tail_size;
  const auto tail = read_at(fd, tail_start, static_cast<std::size_t>(tail_size));
  if (!tail) return std::nullopt;
  // Runs backwards from the last place where a whole record fits. The test comes before the
  // decrement, so a 22-byte tail starts with 1 and is tried once, at 0.
  for (std::size_t at = tail->size() - kEndRecordSize + 1; at-- > 0;) {
    if (le32(tail->data() + at) != kEndRecord) continue;
    const char* end = tail->data() + at;
    if (at + kEndRecordSize + le16(end + 20) > tail->size()) continue;  // the comment must fit
    const std::uint64_t end_at = tail_start + at;
    std::uint64_t size = le32(end + 12);
    std::uint64_t offset = le32(end + 16);
    std::uint64_t directory_end = end_at;
    if (end_at >= kZip64LocatorSize) {
      // The locator lies directly in front of the end record. Unless both it and the record it
      // points to carry their signatures, the 32-bit values stay in use.
      const auto locator = read_at(fd, end_at - kZip64LocatorSize, kZip64LocatorSize);
      if (locator && le32(locator->data()) == kZip64Locator) {
        const auto record = read_at(fd, le64(locator->data() + 8), kZip64EndRecordSize);
        if (record && le32(record->data()) == kZip64EndRecord) {
          size = le64(record->data() + 40);
          offset = le64(record->data() + 48);
          // In this form the directory ends where the ZIP64 record begins, not at the end record.
          directory_end = le64(locator->data() + 8);
        }
      }
    }
    // Keeps the subtraction below from wrapping around.
    if (size > directory_end) return std::nullopt;
    Directory d;
    d.start = directory_end - size;
    d.size = size;
    // With a 1000-byte stub in front, a directory stored as offset 5000 lies at 6000, so the shift
    // is 1000.
    d.shift = d.start - offset;
    return d;
  }
  return std::nullopt;
}

// The local header at `offset`: true when its name holds a NUL.
bool local_name_holds_nul(int fd, std::uint64_t offset) {
  const auto header = read_at(fd, offset, kLocalHeaderSize);
  if (!header || le32(header->data()) != kLocalHeader) return false;
  const std::size_t name_size = le16(header->data() + 26);
  const std::size_t extra_size = le16(header->data() + 28);
  const auto rest = read_at(fd, offset + kLocalHeaderSize, name_size + extra_size);
  if (!rest) return false;
  const std::string_view view(*rest);
  return holds_nul(view.substr(0, name_size)) ||
         scan_extra(view.substr(name_size), false, false, false).nul_in_unicode_path;
}

}  // namespace

bool zip_names_hold_nul(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const auto directory = find_directory(fd, file_size);
  // Checked before read_at allocates a buffer of this size, which is a number taken from the
  // archive.
  if (!directory || directory->size > kDirectoryLimit) return false;
  const auto bytes = read_at(fd, directory->start, static_cast<std::size_t>(directory->size));
  if (!bytes) return false;
  const std::string_view all(*bytes);

  std::size_t at = 0;
  while (at + kCentralHeaderSize <= all.size() && le32(all.data() + at) == kCentralHeader) {
    const char* h = all.data() + at;
    const std::size_t name_size = le16(h + 28);
    const std::size_t extra_size = le16(h + 30);
    const std::size_t comment_size = le16(h + 32);
    // The comment's length is not tested here: if it runs past the end, the loop condition stops
    // the walk.
    if (at + kCentralHeaderSize + name_size + extra_size > all.size()) break;
    const std::string_view name = all.substr(at + kCentralHeaderSize, name_size);
    const std::string_view extra = all.substr(at + kCentralHeaderSize + name_size, extra_size);
    const std::uint32_t offset32 = le32(h + 42);
    // The uncompressed size at 24 goes in before the compressed one at 20, the order scan_extra
    // expects.
    const ExtraScan scan = scan_extra(extra, le32(h + 24) == 0xFFFFFFFF, le32(h + 20) == 0xFFFFFFFF,
                                      offset32 == 0xFFFFFFFF);
    if (holds_nul(name) || scan.nul_in_unicode_path) return true;
    const std::uint64_t local = scan.zip64_local_offset.value_or(offset32) + directory->shift;
    // An offset beyond the file skips only this local header; the walk goes on.
    if (local < file_size && local_name_holds_nul(fd, local)) return true;
    at += kCentralHeaderSize + name_size + extra_size + comment_size;
  }
  return false;
}

}  // namespace kestrova::archive_paths
