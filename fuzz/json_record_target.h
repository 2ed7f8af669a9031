#pragma once

// The strict record reader on arbitrary text, for one record type.
//
// Every input either reads as a record or fails with AppError(JsonError)
// whose message ends with " at line L column C"; nothing else may escape.
// A record that was read is written compactly and read again: the second
// reading must succeed and write the same text (what the program saves, it
// can load).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <regex>
#include <string>

#include "fuzz_check.h"
#include "utils/errors.h"
#include "utils/json_read.h"
#include "utils/json_write.h"

namespace kestrova::fuzz {

template <class Record>
int read_record_input(const std::uint8_t* data, std::size_t size) {
  static const std::regex kPosition(" at line [1-9][0-9]* column [1-9][0-9]*$");
  const std::string_view text = as_text(data, size);
  Record record;
  try {
    record = json::read_json<Record>(text);
  } catch (const AppError& e) {
    KFUZZ_CHECK(e.kind() == AppError::Kind::Json, "unexpected error kind: " + e.display());
    KFUZZ_CHECK(std::regex_search(e.inner_text(), kPosition), "message without a position: " + e.inner_text());
    return 0;
  } catch (const std::exception& e) {
    fail(__FILE__, __LINE__, "the reader let a foreign exception escape", e.what());
  }

  const std::string written = json::to_compact(record);
  std::string rewritten;
  try {
    rewritten = json::to_compact(json::read_json<Record>(written));
  } catch (const std::exception& e) {
    fail(__FILE__, __LINE__, "a written record does not read back", std::string(e.what()) + "\n  written: " + printable(written));
  }
  KFUZZ_CHECK(rewritten == written, "written: " + printable(written) + "\n  rewritten: " + printable(rewritten));
  return 0;
}

}  // namespace kestrova::fuzz
