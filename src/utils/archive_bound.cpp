/*
 * Keeps the unpacking of an archive within a byte budget. ExpansionBudget fixes its bound once,
 * from the ceiling and the disk's free space at construction, and copy_entry_blocks charges each
 * block to it before writing. The used total only grows, so entries copied with the same budget
 * add up, while the extent starts at zero for each entry.
 */
#include "utils/archive_bound.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <string>

#include "utils/errors.h"

namespace kestrova::archive_paths {

namespace {

// "4 GiB", "1.5 GiB", "300 MiB", "64 KiB", "12 bytes".
std::string size_text(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  // Largest unit first: 300 << 20 bytes is below 1 GiB, divides evenly by 1 MiB and gives "300
  // MiB".
  for (const Unit unit : {Unit{std::uint64_t{1} << 30, "GiB"}, Unit{std::uint64_t{1} << 20, "MiB"},
                          Unit{std::uint64_t{1} << 10, "KiB"}}) {
    if (bytes < unit.size) continue;
    if (bytes % unit.size == 0) return fmt::format("{} {}", bytes / unit.size, unit.name);
    return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(unit.size), unit.name);
  }
  return fmt::format("{} byte{}", bytes, bytes == 1 ? "" : "s");
}

}  // namespace

// With 1 GiB free, a 256 MiB margin is cut to about 102 MiB; from 2560 MiB free the full margin
// applies. The result never exceeds `free`, so the constructor's subtraction cannot wrap.
std::uint64_t free_space_reserve(std::uint64_t free, std::uint64_t margin) { return std::min(margin, free / 10); }

ExpansionBudget::ExpansionBudget(const std::filesystem::path& destination, const ExpansionLimit& limit)
    : allowed_(limit.ceiling) {
  struct statvfs disk {};
  if (::statvfs(destination.c_str(), &disk) != 0) return;
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
  const std::uint64_t usable = free - free_space_reserve(free, limit.free_space_margin);
  if (usable < allowed_) {
    allowed_ = usable;
    bound_by_disk_ = true;
    free_ = free;
  }
}

void ExpansionBudget::add(std::uint64_t bytes) {
  // Since used_ never passes allowed_, this difference cannot wrap, whereas used_ + bytes could
  // overflow.
  if (bytes <= allowed_ - used_) {
    used_ += bytes;
    return;
  }
  if (bound_by_disk_) {
    throw AppError::message(fmt::format(
        "The archive expands to more than the free space on the disk allows ({} free) and was not unpacked.",
        size_text(free_)));
  }
  throw AppError::message(fmt::format("The archive expands to more than {} and was not unpacked.", size_text(allowed_)));
}

void copy_entry_blocks(archive* reader, archive* writer, archive_entry* entry, ExpansionBudget& budget,
                       const std::function<AppError()>& read_failure,
                       const std::function<AppError()>& write_failure) {
  std::uint64_t extent = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw read_failure();
    // Charges up to the block's end: a first block of 10 bytes at offset 100 costs 110, and a
    // later one ending at or before 110 costs nothing.
    budget.add_extent(static_cast<std::uint64_t>(offset < 0 ? 0 : offset) + size, extent);
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) throw write_failure();
  }
  // Only the part beyond the data is charged: 100 bytes copied under a declared size of 500 cost
  // 400 more.
  if (entry && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
    budget.add_extent(static_cast<std::uint64_t>(archive_entry_size(entry)), extent);
  }
}

}  // namespace kestrova::archive_paths
