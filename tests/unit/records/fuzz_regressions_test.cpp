// Cases found by fuzzing the strict reader.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "models/state.h"
#include "utils/errors.h"
#include "utils/json_read.h"

namespace kestrova {
namespace {

using Ordered = nlohmann::ordered_json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// Reads the text and gives the error text, or nothing when it reads.
template <class T>
std::optional<std::string> read_error(const std::string& text) {
  try {
    json::read_json<T>(text);
    return std::nullopt;
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
    return e.inner_text();
  }
}

struct DepthCase {
  const char* name;
  std::function<std::optional<std::string>()> read;
  std::optional<std::string> error;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class NestingDepthTest : public ::testing::TestWithParam<DepthCase> {};

// Nesting used to be read by one call per level until the stack ran out (a
// few hundred kilobytes of brackets crashed the program); past 127 levels the
// text is now refused at the bracket that goes one level too deep.
TEST_P(NestingDepthTest, DeepTextIsRefusedNotOverflowingTheStack) {
  EXPECT_EQ(GetParam().read(), GetParam().error);
}

const std::string kPrefix = R"({"pluginId":"p","x":)";  // 20 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, NestingDepthTest,
    ::testing::Values(
        DepthCase{"AnyValue127Levels", [] { return read_error<Ordered>(nested_arrays(127)); }, std::nullopt},
        DepthCase{"AnyValue128Levels", [] { return read_error<Ordered>(nested_arrays(128)); },
                  "recursion limit exceeded at line 1 column 128"},
        DepthCase{"AnyValueMillionLevels", [] { return read_error<Ordered>(nested_arrays(1'000'000)); },
                  "recursion limit exceeded at line 1 column 128"},
        DepthCase{"AnyObjects", [] { return read_error<Ordered>(nested_objects(200'000)); },
                  "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1)},
        // The record is the first level, its unknown key's value the rest.
        DepthCase{"SkippedValueInRecord",
                  [] { return read_error<models::InstallRequest>(kPrefix + nested_arrays(126) + "}"); },
                  std::nullopt},
        DepthCase{"SkippedValueInRecordTooDeep",
                  [] { return read_error<models::InstallRequest>(kPrefix + nested_arrays(100'000) + "}"); },
                  "recursion limit exceeded at line 1 column " + std::to_string(20 + 127)},
        DepthCase{"SkippedObjectsInState",
                  [] {
                    return read_error<models::PersistedState>(R"({"settings":{"x":)" + nested_objects(100'000) +
                                                              "}}");
                  },
                  "recursion limit exceeded at line 1 column " + std::to_string(18 + 125 * 5)},
        DepthCase{"TypedSequencesCount",
                  [] { return read_error<std::vector<std::vector<Ordered>>>("[[" + nested_arrays(125) + "]]"); },
                  std::nullopt},
        DepthCase{"TypedSequencesCountTooDeep",
                  [] { return read_error<std::vector<std::vector<Ordered>>>("[[" + nested_arrays(126) + "]]"); },
                  "recursion limit exceeded at line 1 column 128"},
        DepthCase{"MapsCount",
                  [] {
                    return read_error<std::map<std::string, Ordered>>(R"({"k":)" + nested_arrays(127) + "}");
                  },
                  "recursion limit exceeded at line 1 column " + std::to_string(5 + 127)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kestrova
