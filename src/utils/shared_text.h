#pragma once

// An immutable text that is cheap to make, copy and free: it either borrows
// bytes that live as long as the program (the compiled-in catalog documents)
// or shares one reference-counted copy of its own between all its copies.
// The catalog's records hold their texts this way, so reading the catalog
// makes no copy of a text that stands in a compiled-in document as it is.
//
//   SharedText a = "copied";                       // its own copy
//   SharedText b = SharedText::borrow(kLasting);   // no copy: kLasting outlives b
//   std::string_view v = a;                        // a view, valid while a lives
//   std::string s = a.str();
//
// A SharedText converts to std::string_view implicitly and to std::string
// only on request (`str()` or `std::string(text)`). Its bytes are not
// followed by a NUL character.

#include <fmt/format.h>

#include <atomic>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

class SharedText {
 public:
  using size_type = std::size_t;
  static constexpr size_type npos = std::string_view::npos;

  SharedText() noexcept = default;
  SharedText(std::string_view text) { assign_copy(text); }  // NOLINT: implicit on purpose
  SharedText(const char* text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT

  // A text that views `lasting` without copying it: the bytes must stay
  // unchanged for as long as the program runs.
  static SharedText borrow(std::string_view lasting) noexcept {
    SharedText t;
    t.data_ = lasting.data();
    t.size_ = lasting.size();
    return t;
  }

  SharedText(const SharedText& other) noexcept
      : data_(other.data_), size_(other.size_), block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept
      : data_(std::exchange(other.data_, "")),
        size_(std::exchange(other.size_, 0)),
        block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText(other).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedText() { release(); }

  void swap(SharedText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(block_, other.block_);
  }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
  std::string str() const { return std::string(data_, size_); }

  const char* data() const noexcept { return data_; }
  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  std::string_view substr(size_type pos, size_type count = npos) const {
    return view().substr(pos, count);
  }
  size_type rfind(std::string_view s, size_type pos = npos) const noexcept {
    return view().rfind(s, pos);
  }

  // Two texts that view the same bytes are equal without comparing them, as
  // two loads of a compiled-in document are.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.size_ == b.size_ && (a.data_ == b.data_ || a.view() == b.view());
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend bool operator==(const SharedText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a.view()).append(b);
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    return out.append(a).append(b.view());
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& t);

  // A path with the text appended as one more part, as with a std::string.
  friend std::filesystem::path operator/(const std::filesystem::path& base, const SharedText& part) {
    return base / std::filesystem::path(part.view());
  }

 private:
  // The copy a text owns, shared by its copies: a count, then the bytes.
  struct Block {
    std::atomic<std::size_t> refs;
  };

  void assign_copy(std::string_view text);
  void release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(block_);
  }
  static void free_block(Block* block) noexcept;

  const char* data_ = "";
  std::size_t size_ = 0;
  Block* block_ = nullptr;
};

inline void swap(SharedText& a, SharedText& b) noexcept { a.swap(b); }

}  // namespace kestrova

template <>
struct std::hash<kestrova::SharedText> {
  std::size_t operator()(const kestrova::SharedText& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};

template <>
struct fmt::formatter<kestrova::SharedText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kestrova::SharedText& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
