/*
 * Holds the allocating and freeing half of SharedText, which keeps count and bytes in one malloc
 * block.
 */
#include "utils/shared_text.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace kestrova {

void SharedText::assign_copy(std::string_view text) {
  if (text.empty()) return;  // an empty text needs no storage
  void* at = std::malloc(sizeof(Block) + text.size());
  if (!at) throw std::bad_alloc();
  // The count starts at 1 for the text being built; release() frees the block when the last holder
  // goes.
  auto* block = new (at) Block{1};
  char* bytes = reinterpret_cast<char*>(block + 1);
  std::memcpy(bytes, text.data(), text.size());
  data_ = bytes;
  size_ = text.size();
  block_ = block;
}

void SharedText::free_block(Block* block) noexcept {
  block->~Block();
  std::free(block);
}

std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.view(); }

}  // namespace kestrova
