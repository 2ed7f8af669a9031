#pragma once

// How far one archive may expand on disk. Unpacking counts the bytes it
// actually writes (never the sizes an archive announces) and stops once they
// pass the smaller of a fixed ceiling and the free space of the destination's
// disk less a reserve, so that a small archive cannot fill the disk. The
// reserve is the margin, but never more than a tenth of the free space: an
// archive that fits on a nearly full disk is still unpacked.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "utils/errors.h"

struct archive;
struct archive_entry;

namespace kestrova::archive_paths {

inline constexpr std::uint64_t kExpansionCeiling = std::uint64_t{4} << 30;  // 4 GiB
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{256} << 20;  // 256 MiB

struct ExpansionLimit {
  std::uint64_t ceiling = kExpansionCeiling;
  // Left free on the destination's disk whatever the archive holds, as far
  // as a tenth of the free space goes (see free_space_reserve).
  std::uint64_t free_space_margin = kFreeSpaceMargin;
};

// What is kept free of a disk with `free` bytes available: the margin, at
// most a tenth of `free`.
std::uint64_t free_space_reserve(std::uint64_t free, std::uint64_t margin);

class ExpansionBudget {
 public:
  // Reads the free space of the disk that holds `destination` (which must
  // exist); a disk whose free space cannot be read is bound by the ceiling.
  ExpansionBudget(const std::filesystem::path& destination, const ExpansionLimit& limit);

  // Counts `bytes` more, before they are written. Throws AppError::Message
  // ("The archive expands to more than 4 GiB and was not unpacked.", or the
  // free-space text when the disk is the tighter bound) when the total would
  // pass the bound.
  void add(std::uint64_t bytes);

  // Counts a file growing from `extent` (its length so far, updated) to
  // `end`; nothing when it does not grow.
  void add_extent(std::uint64_t end, std::uint64_t& extent) {
    if (end <= extent) return;
    add(end - extent);
    extent = end;
  }

 private:
  std::uint64_t allowed_ = 0;
  std::uint64_t used_ = 0;
  bool bound_by_disk_ = false;
  std::uint64_t free_ = 0;
};

// Copies the data of the entry `reader` stands on to `writer` block by block,
// counting the file's length (holes included: a sparse entry and one that
// ends in a hole take their full length when copied later) against `budget`
// before each block is written. With `entry`, the size its header declares is
// counted too, since the writer extends the file to it. A failed read throws
// read_failure(), a failed write write_failure(); any result of the reader
// but a plain success counts as a failed read, so that a checksum mismatch,
// which the reader reports only as a warning, fails the entry.
void copy_entry_blocks(archive* reader, archive* writer, archive_entry* entry, ExpansionBudget& budget,
                       const std::function<AppError()>& read_failure,
                       const std::function<AppError()>& write_failure);

}  // namespace kestrova::archive_paths
