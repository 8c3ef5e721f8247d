#pragma once
// The stored copy of one calendar event that a linked recording keeps: what the event
// looked like when it was linked, how the link came about and how sure it is. Plain
// values; later calendar changes never touch a stored snapshot.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>
#include <vector>

namespace qv {

enum class MeetingLinkSource {
  notchPrompt,
  upcomingList,
  menuBarUpcoming,
  shortcutPrompt,
  shortcutSingleCandidate,
  stopTimeCalendarMatch,
  manualCorrection,
};

enum class MeetingLinkConfidence {
  explicit_,  // raw value "explicit" (a C++ keyword)
  shortcutFromPrompt,
  inferredSingleCandidate,
  inferredAfterStop,
  userCorrected,
};

QString rawValue(MeetingLinkSource source);
QString rawValue(MeetingLinkConfidence confidence);
// Nothing for a text that is not one of the raw values.
std::optional<MeetingLinkSource> meetingLinkSourceFromRaw(const QString& raw);
std::optional<MeetingLinkConfidence> meetingLinkConfidenceFromRaw(const QString& raw);

struct CalendarParticipantSnapshot {
  std::optional<QString> name;
  std::optional<QString> email;
  std::optional<QString> urlString;
  std::optional<QString> role;    // "required", "optional", "organizer", "non-participant"
  std::optional<QString> status;  // "pending", "accepted", ... "in-process"
  bool isCurrentUser = false;

  friend bool operator==(const CalendarParticipantSnapshot&, const CalendarParticipantSnapshot&) = default;

  // name, email, role and status, trimmed, blanks dropped, joined with single spaces.
  QString searchableText() const;
};

struct CalendarEventSnapshot {
  std::optional<QString> eventIdentifier;
  std::optional<QString> calendarItemIdentifier;
  std::optional<QDateTime> occurrenceDate;
  QString title;
  QDateTime startDate;
  QDateTime endDate;
  bool isAllDay = false;
  std::optional<QString> location;
  std::optional<QString> urlString;
  std::optional<QString> notesPreview;
  std::optional<QString> calendarIdentifier;
  std::optional<QString> calendarTitle;
  std::optional<QString> sourceIdentifier;
  std::optional<QString> sourceTitle;
  std::optional<CalendarParticipantSnapshot> organizer;
  std::vector<CalendarParticipantSnapshot> attendees;
  QDateTime capturedAt;
  MeetingLinkSource linkSource = MeetingLinkSource::notchPrompt;
  MeetingLinkConfidence linkConfidence = MeetingLinkConfidence::explicit_;
  std::optional<bool> didRunPastScheduledEnd;

  // Field by field; dates compare as instants.
  friend bool operator==(const CalendarEventSnapshot&, const CalendarEventSnapshot&) = default;

  // title, location, urlString, calendarTitle, sourceTitle and the organizer's text, then
  // every attendee's text; each trimmed, blanks dropped, joined with single spaces.
  QString searchableText() const;
};

// JSON objects keyed by the field names; absent optionals are left out. Dates use the
// stored-document form (whole seconds, UTC).
nlohmann::json toJson(const CalendarParticipantSnapshot& participant);
nlohmann::json toJson(const CalendarEventSnapshot& snapshot);

struct CalendarDecodeError {
  QString message;
};
// Fails as a whole when a required key is missing or any present key has the wrong type
// or an unknown link source or confidence; unknown keys are ignored.
std::variant<CalendarParticipantSnapshot, CalendarDecodeError> participantFromJson(const nlohmann::json& value);
std::variant<CalendarEventSnapshot, CalendarDecodeError> snapshotFromJson(const nlohmann::json& value);

// For decoders of documents that carry a snapshot: throws json::FieldError.
CalendarEventSnapshot snapshotFromJsonOrThrow(const nlohmann::json& value);

std::size_t hashValue(const CalendarParticipantSnapshot& participant);
std::size_t hashValue(const CalendarEventSnapshot& snapshot);

}  // namespace qv

template <>
struct std::hash<qv::CalendarParticipantSnapshot> {
  std::size_t operator()(const qv::CalendarParticipantSnapshot& p) const { return qv::hashValue(p); }
};
template <>
struct std::hash<qv::CalendarEventSnapshot> {
  std::size_t operator()(const qv::CalendarEventSnapshot& s) const { return qv::hashValue(s); }
};
