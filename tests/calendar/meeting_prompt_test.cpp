// Prompts compare by case and identity only, so a refreshed prompt for the same meeting
// or application is not a change.
#include "calendar/meeting_prompt.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using P = MeetingPrompt;
const QDateTime t1(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
const QDateTime t2(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

TEST(MeetingPrompt, EqualityIsCaseAndIdentity) {
  struct Case {
    const char* what;
    P a, b;
    bool equal;
  };
  const Case cases[] = {
      {"app prompts, same id, other name and confidence",
       P{P::AppActive{"Zoom", "us.zoom.Zoom", MeetingAppSignalConfidence::dedicatedMeetingApp}},
       P{P::AppActive{"Zoom Workplace", "us.zoom.Zoom", MeetingAppSignalConfidence::possibleCallApp}}, true},
      {"app prompts, other id", P{P::AppActive{"Zoom", "us.zoom.Zoom", {}}}, P{P::AppActive{"Zoom", "zoom", {}}},
       false},
      {"approaching, same event, other title and start", P{P::Approaching{"e1", "Standup", t1, {}}},
       P{P::Approaching{"e1", "Daily standup", t2, {}}}, true},
      {"approaching, other event", P{P::Approaching{"e1", "Standup", t1, {}}},
       P{P::Approaching{"e2", "Standup", t1, {}}}, false},
      {"ending, same event", P{P::EndingConfirm{"e1", "A", t1}}, P{P::EndingConfirm{"e1", "B", t2}}, true},
      {"different cases with one identity", P{P::Approaching{"e1", "Standup", t1, {}}},
       P{P::EndingConfirm{"e1", "Standup", t1}}, false},
      {"an app id equal to an event id", P{P::AppActive{"x", "e1", {}}}, P{P::EndingConfirm{"e1", "x", t1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(std::optional<P>(c.a) == std::optional<P>(c.b), c.equal);
  }
  EXPECT_NE(std::optional<P>(), std::optional<P>(P{P::EndingConfirm{"e1", "x", t1}}));
  EXPECT_EQ(std::optional<P>(), std::optional<P>());
}

TEST(MeetingPrompt, Title) {
  EXPECT_EQ((P{P::AppActive{"Zoom", "us.zoom.Zoom", {}}}.title()), "Start recording?");
  EXPECT_EQ((P{P::Approaching{"e1", "Standup", t1, {}}}.title()), "Standup");
  EXPECT_EQ((P{P::EndingConfirm{"e1", "Review", t1}}.title()), "Review");
}

}  // namespace
}  // namespace qv
