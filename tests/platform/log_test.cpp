/*
 * Checks what a log sink receives: capture copies each text and tag into the Captured passed as
 * user, so they can be compared after the sink is removed.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Captured {
  std::vector<std::string> lines;
  std::vector<std::string> tags;
};

void capture(int, const char* tag, const char* text, void* user) {
  auto* c = static_cast<Captured*>(user);
  c->lines.emplace_back(text);
  c->tags.emplace_back(tag);
}

TEST(PlatformLog, SinkReceivesFormattedLinesAndLongLinesAreCut) {
  Captured c;
  nce::platform::set_log_sink(capture, &c);
  nce::platform::log_print(nce::platform::kLogInfo, "", "value=%d", 42);
  std::string big(3000, 'x');
  nce::platform::log_print(nce::platform::kLogInfo, "t", "%s", big.c_str());
  // The sink was given a pointer to c, a local, so it is detached before c goes away.
  nce::platform::set_log_sink(nullptr, nullptr);
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0], "value=42");
  EXPECT_EQ(c.tags[0], "");
  EXPECT_EQ(c.lines[1].size(), 1023u);
}

}  // namespace
