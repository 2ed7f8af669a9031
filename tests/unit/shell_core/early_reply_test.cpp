#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/early_reply.h"

namespace kestrova {
namespace {

// A run of events on one EarlyReply and what the calls got. Steps: "doc" (a
// document is asked for; its ticket is remembered in turn), "run N" (the run
// of the Nth document's ticket, when it is still wanted, keeps "reply N"),
// "call" (a call of the command: the kept reply, or "runs" when it must run
// the command itself).
std::vector<std::string> play(const std::vector<std::string>& steps) {
  EarlyReply early;
  std::vector<std::uint64_t> tickets;
  std::vector<std::string> seen;
  for (const auto& step : steps) {
    if (step == "doc") {
      tickets.push_back(early.document_requested());
    } else if (step.starts_with("run ")) {
      const std::size_t n = std::stoul(step.substr(4));
      const auto ticket = tickets.at(n - 1);
      if (early.wanted(ticket)) {
        early.keep(ticket, true, "reply " + std::to_string(n));
      } else {
        seen.push_back("not wanted");
      }
    } else if (step == "call") {
      auto reply = early.take();
      seen.push_back(reply ? reply->text : "runs");
    }
  }
  return seen;
}

TEST(EarlyReplyTest, OnlyTheFirstCallAfterItsDocumentTakesTheReply) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"run, then the document's call, then a later call", {"doc", "run 1", "call", "call"}, {"reply 1", "runs"}},
      {"no document asked for", {"call"}, {"runs"}},
      {"the call comes before the run", {"doc", "call", "run 1", "call"}, {"runs", "not wanted", "runs"}},
      {"a newer document drops the older reply", {"doc", "run 1", "doc", "call"}, {"runs"}},
      {"the older run comes after a newer document", {"doc", "doc", "run 1", "run 2", "call"},
       {"not wanted", "reply 2"}},
      {"each document has a reply of its own", {"doc", "run 1", "call", "doc", "run 2", "call"},
       {"reply 1", "reply 2"}},
      {"a run happens once", {"doc", "run 1", "run 1", "call"}, {"not wanted", "reply 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(play(c.steps), c.seen);
  }
}

TEST(EarlyReplyTest, AFailedRunIsKeptAsAFailure) {
  EarlyReply early;
  const auto ticket = early.document_requested();
  early.keep(ticket, false, "Failed to read the catalog");
  auto reply = early.take();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "Failed to read the catalog");
}

}  // namespace
}  // namespace kestrova
