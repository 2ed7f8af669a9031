#pragma once

// The journal of a run that changes the user's folders (an install, an
// uninstall, a reset): before its first change the run writes what it is
// about to change into a file of its own in <data folder>/journals, and
// removes the file when it ends. A process killed in the middle leaves the
// file behind, and the next start finishes or undoes the run from it.
//
// A journal is a text file of lines, each a tag and its fields separated by
// tabs; '%', tab, line feed and carriage return inside a field are written
// as %25, %09, %0A and %0D. The first line is the head:
//   kestrova-journal <TAB> 1 <TAB> <kind> <TAB> <subject>
// A line counts only once its line feed is there, so a record torn by a
// crash is never acted on. Lines are added to a buffer and written by
// flush(), which puts them on the storage device (file, then folder on the
// first flush) before the changes they announce are made.
//
// While its run goes on the journal is held with an exclusive flock, so a
// start-up never takes the journal of a run that is still going.
//
//   auto journal = journal::Writer::begin(app.folders.data, "install", plugin_id);
//   journal->add("create", {path});
//   journal->flush();          // before making the file
//   ...
//   journal->finish();         // the run ended: the file goes

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::journal {

// <data folder>/journals
std::filesystem::path journals_folder(const std::filesystem::path& data_folder);

class Writer {
 public:
  // Creates <data folder>/journals/<kind>-<subject>-<random>.journal with the
  // head line, on the storage device with its folder. Throws AppError::Io
  // naming the file.
  static std::unique_ptr<Writer> begin(const std::filesystem::path& data_folder, std::string_view kind,
                                       std::string_view subject);
  ~Writer();  // closes the file and leaves it where it is
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds one record to the buffer.
  void add(std::string_view tag, std::initializer_list<std::string_view> fields);
  // Bytes waiting in the buffer.
  std::size_t pending() const { return buffer_.size(); }
  // Writes the buffer and puts the file on the storage device. Throws
  // AppError::Io naming the file.
  void flush();
  // The run ended: removes the file (and tells the folder). Never throws.
  void finish() noexcept;
  bool finished() const { return fd_ < 0; }

  const std::filesystem::path& path() const { return path_; }

 private:
  Writer() = default;
  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
};

// A run's journal that goes when the object does, whichever way the run
// ends; only a process that dies leaves it behind.
class ScopedJournal {
 public:
  ScopedJournal() = default;
  ~ScopedJournal() {
    if (writer_) writer_->finish();
  }
  ScopedJournal(const ScopedJournal&) = delete;
  ScopedJournal& operator=(const ScopedJournal&) = delete;

  // Starts the journal unless it was started already (see Writer::begin).
  void begin(const std::filesystem::path& data_folder, std::string_view kind, std::string_view subject) {
    if (!writer_) writer_ = Writer::begin(data_folder, kind, subject);
  }
  Writer* get() const { return writer_.get(); }

 private:
  std::unique_ptr<Writer> writer_;
};

struct Record {
  std::string tag;
  std::vector<std::string> fields;
};

// The journal of a run that ended without finishing, held (flock) by the
// reader until it goes away or is removed.
class Unfinished {
 public:
  Unfinished(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~Unfinished();
  Unfinished(Unfinished&& other) noexcept;
  Unfinished& operator=(Unfinished&& other) noexcept;
  Unfinished(const Unfinished&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Empty when the head line was not complete: the run changed nothing.
  const std::string& kind() const { return kind_; }
  const std::string& subject() const { return subject_; }
  const std::vector<Record>& records() const { return records_; }

  // Everything it announced is finished or undone: removes the file.
  void remove() noexcept;

 private:
  friend std::vector<Unfinished> unfinished_journals(const std::filesystem::path& data_folder);
  std::filesystem::path path_;
  int fd_ = -1;
  std::string kind_;
  std::string subject_;
  std::vector<Record> records_;
};

// The journals of runs that ended without finishing (those still held by a
// running process are left alone), oldest first. Never throws: a journal
// that cannot be read is left where it is.
std::vector<Unfinished> unfinished_journals(const std::filesystem::path& data_folder);

// The record lines of a journal's text after its head (complete lines only).
// For tests and the reader.
std::vector<Record> parse_records(std::string_view text, std::string* kind, std::string* subject);

}  // namespace kestrova::journal
