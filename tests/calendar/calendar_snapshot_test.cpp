#include "calendar/calendar_snapshot.h"
#include "calendar/json_fields.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

QDateTime at(const char* iso) { return *json::parseDate(iso); }

CalendarEventSnapshot standup() {
  CalendarEventSnapshot s;
  s.title = "Standup";
  s.startDate = at("2025-03-04T15:00:00Z");
  s.endDate = at("2025-03-04T15:15:00Z");
  s.calendarTitle = "Work";
  s.sourceTitle = "Office";
  s.attendees = {CalendarParticipantSnapshot{"Ana", std::nullopt, std::nullopt, std::nullopt, "accepted", false}};
  s.capturedAt = at("2025-03-04T15:01:00Z");
  s.linkSource = MeetingLinkSource::upcomingList;
  s.linkConfidence = MeetingLinkConfidence::explicit_;
  return s;
}

TEST(CalendarSnapshot, SearchText) {
  EXPECT_EQ(standup().searchableText(), "Standup Work Office Ana accepted");
  CalendarEventSnapshot s = standup();
  CalendarParticipantSnapshot chair{"  Bo \n", "bo@example.com", "mailto:bo@example.com", "organizer", "  ", false};
  s.organizer = chair;
  s.attendees.push_back(chair);
  s.location = "  ";
  s.urlString = "\nhttps://meet.example/x ";
  EXPECT_EQ(s.searchableText(),
            "Standup https://meet.example/x Work Office Bo bo@example.com organizer Ana accepted Bo bo@example.com "
            "organizer");
}

TEST(CalendarSnapshot, JsonRoundTripAndOptionalKeys) {
  CalendarEventSnapshot s = standup();
  const nlohmann::json j = toJson(s);
  EXPECT_FALSE(j.contains("location"));
  EXPECT_FALSE(j.contains("organizer"));
  EXPECT_FALSE(j.contains("didRunPastScheduledEnd"));
  EXPECT_EQ(j["linkConfidence"], "explicit");
  EXPECT_EQ(j["startDate"], "2025-03-04T15:00:00Z");
  auto back = snapshotFromJson(j);
  ASSERT_TRUE(std::holds_alternative<CalendarEventSnapshot>(back));
  EXPECT_EQ(std::get<CalendarEventSnapshot>(back), s);
  EXPECT_EQ(hashValue(std::get<CalendarEventSnapshot>(back)), hashValue(s));

  nlohmann::json withNulls = j;
  withNulls["occurrenceDate"] = nullptr;
  withNulls["organizer"] = nullptr;
  withNulls["somethingNew"] = 3;
  auto nulls = snapshotFromJson(withNulls);
  ASSERT_TRUE(std::holds_alternative<CalendarEventSnapshot>(nulls));
  EXPECT_EQ(std::get<CalendarEventSnapshot>(nulls), s);

  // A fraction of a second does not survive the stored form.
  s.capturedAt = s.capturedAt.addMSecs(250);
  EXPECT_NE(std::get<CalendarEventSnapshot>(snapshotFromJson(toJson(s))), s);
}

TEST(CalendarSnapshot, RefusedDocuments) {
  const nlohmann::json good = toJson(standup());
  struct Case {
    const char* name;
    const char* key;
    nlohmann::json value;  // null: remove the key
  };
  const Case cases[] = {
      {"missing capturedAt", "capturedAt", nullptr},
      {"missing attendees", "attendees", nullptr},
      {"unknown link source", "linkSource", "carrierPigeon"},
      {"unknown confidence", "linkConfidence", "Explicit"},
      {"title not a string", "title", 5},
      {"date with fraction", "startDate", "2025-03-04T15:00:00.5Z"},
      {"date without zone", "endDate", "2025-03-04T15:00:00"},
      {"optional of wrong type", "location", 7},
      {"participant without isCurrentUser", "attendees", nlohmann::json::array({nlohmann::json::object()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json j = good;
    if (c.value.is_null())
      j.erase(c.key);
    else
      j[c.key] = c.value;
    EXPECT_TRUE(std::holds_alternative<CalendarDecodeError>(snapshotFromJson(j)));
  }
}

TEST(CalendarSnapshot, EqualityAndHashCoverEveryField) {
  const CalendarEventSnapshot a = standup();
  CalendarEventSnapshot b = a;
  EXPECT_EQ(a, b);
  b.didRunPastScheduledEnd = false;
  EXPECT_NE(a, b);
  EXPECT_NE(hashValue(a), hashValue(b));
  b = a;
  b.attendees[0].isCurrentUser = true;
  EXPECT_NE(a, b);
  b = a;
  b.linkSource = MeetingLinkSource::manualCorrection;
  EXPECT_NE(a, b);
  EXPECT_NE(hashValue(a), hashValue(b));
}

TEST(JsonDates, InternetDateTimeOnly) {
  EXPECT_EQ(json::formatDate(*json::parseDate("2025-01-31T10:05:09+02:00")), "2025-01-31T08:05:09Z");
  EXPECT_EQ(json::formatDate(at("2025-01-31T08:05:09Z").addMSecs(999)), "2025-01-31T08:05:09Z");
  for (const char* bad : {"2025-01-31", "2025-02-30T00:00:00Z", "2025-01-31T08:05:09.1Z", "2025-01-31 08:05:09Z",
                          "2025-01-31T25:00:00Z", "yesterday"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(json::parseDate(bad).has_value());
  }
  EXPECT_TRUE(json::parseUuid("0f1e2d3c-4b5a-4697-8877-665544332211").has_value());
  EXPECT_FALSE(json::parseUuid("{0F1E2D3C-4B5A-4697-8877-665544332211}").has_value());
}

}  // namespace
}  // namespace qv
