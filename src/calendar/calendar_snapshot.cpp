#include "calendar/calendar_snapshot.h"

#include "calendar/json_fields.h"

#include <QStringList>

#include <array>

namespace qv {

namespace {

constexpr std::array<const char*, 7> kSourceRaw = {"notchPrompt",    "upcomingList",           "menuBarUpcoming",
                                                   "shortcutPrompt", "shortcutSingleCandidate", "stopTimeCalendarMatch",
                                                   "manualCorrection"};
constexpr std::array<const char*, 5> kConfidenceRaw = {"explicit", "shortcutFromPrompt", "inferredSingleCandidate",
                                                       "inferredAfterStop", "userCorrected"};

// Trimmed of white space and line breaks; empty when blank or absent.
QString trimmed(const std::optional<QString>& s) { return s ? s->trimmed() : QString(); }

void appendNonBlank(QStringList& parts, const QString& text) {
  const QString t = text.trimmed();
  if (!t.isEmpty()) parts.append(t);
}

std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

QString rawValue(MeetingLinkSource source) { return QString::fromLatin1(kSourceRaw.at(std::size_t(source))); }
QString rawValue(MeetingLinkConfidence confidence) {
  return QString::fromLatin1(kConfidenceRaw.at(std::size_t(confidence)));
}

std::optional<MeetingLinkSource> meetingLinkSourceFromRaw(const QString& raw) {
  for (std::size_t i = 0; i < kSourceRaw.size(); ++i)
    if (raw == QLatin1String(kSourceRaw[i])) return MeetingLinkSource(i);
  return std::nullopt;
}
std::optional<MeetingLinkConfidence> meetingLinkConfidenceFromRaw(const QString& raw) {
  for (std::size_t i = 0; i < kConfidenceRaw.size(); ++i)
    if (raw == QLatin1String(kConfidenceRaw[i])) return MeetingLinkConfidence(i);
  return std::nullopt;
}

QString CalendarParticipantSnapshot::searchableText() const {
  QStringList parts;
  for (const auto* f : {&name, &email, &role, &status}) appendNonBlank(parts, trimmed(*f));
  return parts.join(QLatin1Char(' '));
}

QString CalendarEventSnapshot::searchableText() const {
  QStringList parts;
  appendNonBlank(parts, title);
  for (const auto* f : {&location, &urlString, &calendarTitle, &sourceTitle}) appendNonBlank(parts, trimmed(*f));
  if (organizer) appendNonBlank(parts, organizer->searchableText());
  for (const auto& a : attendees) appendNonBlank(parts, a.searchableText());
  return parts.join(QLatin1Char(' '));
}

nlohmann::json toJson(const CalendarParticipantSnapshot& p) {
  nlohmann::json o = nlohmann::json::object();
  json::putOptional(o, "name", p.name, str);
  json::putOptional(o, "email", p.email, str);
  json::putOptional(o, "urlString", p.urlString, str);
  json::putOptional(o, "role", p.role, str);
  json::putOptional(o, "status", p.status, str);
  o["isCurrentUser"] = p.isCurrentUser;
  return o;
}

nlohmann::json toJson(const CalendarEventSnapshot& s) {
  nlohmann::json o = nlohmann::json::object();
  json::putOptional(o, "eventIdentifier", s.eventIdentifier, str);
  json::putOptional(o, "calendarItemIdentifier", s.calendarItemIdentifier, str);
  json::putOptional(o, "occurrenceDate", s.occurrenceDate, json::formatDate);
  o["title"] = str(s.title);
  o["startDate"] = json::formatDate(s.startDate);
  o["endDate"] = json::formatDate(s.endDate);
  o["isAllDay"] = s.isAllDay;
  json::putOptional(o, "location", s.location, str);
  json::putOptional(o, "urlString", s.urlString, str);
  json::putOptional(o, "notesPreview", s.notesPreview, str);
  json::putOptional(o, "calendarIdentifier", s.calendarIdentifier, str);
  json::putOptional(o, "calendarTitle", s.calendarTitle, str);
  json::putOptional(o, "sourceIdentifier", s.sourceIdentifier, str);
  json::putOptional(o, "sourceTitle", s.sourceTitle, str);
  if (s.organizer) o["organizer"] = toJson(*s.organizer);
  nlohmann::json attendees = nlohmann::json::array();
  for (const auto& a : s.attendees) attendees.push_back(toJson(a));
  o["attendees"] = std::move(attendees);
  o["capturedAt"] = json::formatDate(s.capturedAt);
  o["linkSource"] = str(rawValue(s.linkSource));
  o["linkConfidence"] = str(rawValue(s.linkConfidence));
  json::putOptional(o, "didRunPastScheduledEnd", s.didRunPastScheduledEnd, [](bool b) { return b; });
  return o;
}

namespace {

CalendarParticipantSnapshot participantOrThrow(const nlohmann::json& v) {
  json::requireObject(v, "participant");
  CalendarParticipantSnapshot p;
  p.name = json::optionalString(v, "name");
  p.email = json::optionalString(v, "email");
  p.urlString = json::optionalString(v, "urlString");
  p.role = json::optionalString(v, "role");
  p.status = json::optionalString(v, "status");
  p.isCurrentUser = json::requiredBool(v, "isCurrentUser");
  return p;
}

}  // namespace

CalendarEventSnapshot snapshotFromJsonOrThrow(const nlohmann::json& v) {
  json::requireObject(v, "calendar event snapshot");
  CalendarEventSnapshot s;
  s.eventIdentifier = json::optionalString(v, "eventIdentifier");
  s.calendarItemIdentifier = json::optionalString(v, "calendarItemIdentifier");
  s.occurrenceDate = json::optionalDate(v, "occurrenceDate");
  s.title = json::requiredString(v, "title");
  s.startDate = json::requiredDate(v, "startDate");
  s.endDate = json::requiredDate(v, "endDate");
  s.isAllDay = json::requiredBool(v, "isAllDay");
  s.location = json::optionalString(v, "location");
  s.urlString = json::optionalString(v, "urlString");
  s.notesPreview = json::optionalString(v, "notesPreview");
  s.calendarIdentifier = json::optionalString(v, "calendarIdentifier");
  s.calendarTitle = json::optionalString(v, "calendarTitle");
  s.sourceIdentifier = json::optionalString(v, "sourceIdentifier");
  s.sourceTitle = json::optionalString(v, "sourceTitle");
  if (const auto* org = json::optionalValue(v, "organizer")) s.organizer = participantOrThrow(*org);
  const auto& attendees = json::requiredValue(v, "attendees");
  if (!attendees.is_array()) throw json::FieldError("\"attendees\" is not an array");
  for (const auto& a : attendees) s.attendees.push_back(participantOrThrow(a));
  s.capturedAt = json::requiredDate(v, "capturedAt");
  const auto source = meetingLinkSourceFromRaw(json::requiredString(v, "linkSource"));
  if (!source) throw json::FieldError("\"linkSource\" is not a known link source");
  s.linkSource = *source;
  const auto confidence = meetingLinkConfidenceFromRaw(json::requiredString(v, "linkConfidence"));
  if (!confidence) throw json::FieldError("\"linkConfidence\" is not a known link confidence");
  s.linkConfidence = *confidence;
  s.didRunPastScheduledEnd = json::optionalBool(v, "didRunPastScheduledEnd");
  return s;
}

std::variant<CalendarParticipantSnapshot, CalendarDecodeError> participantFromJson(const nlohmann::json& value) {
  try {
    return participantOrThrow(value);
  } catch (const std::exception& e) {
    return CalendarDecodeError{QString::fromStdString(e.what())};
  }
}

std::variant<CalendarEventSnapshot, CalendarDecodeError> snapshotFromJson(const nlohmann::json& value) {
  try {
    return snapshotFromJsonOrThrow(value);
  } catch (const std::exception& e) {
    return CalendarDecodeError{QString::fromStdString(e.what())};
  }
}

std::size_t hashValue(const CalendarParticipantSnapshot& p) {
  std::size_t seed = 0x51;
  for (const auto* f : {&p.name, &p.email, &p.urlString, &p.role, &p.status}) json::hashOptional(seed, *f, json::hashString);
  json::hashCombine(seed, p.isCurrentUser ? 1 : 0);
  return seed;
}

std::size_t hashValue(const CalendarEventSnapshot& s) {
  std::size_t seed = 0xCA;
  json::hashOptional(seed, s.eventIdentifier, json::hashString);
  json::hashOptional(seed, s.calendarItemIdentifier, json::hashString);
  json::hashOptional(seed, s.occurrenceDate, json::hashDate);
  json::hashCombine(seed, json::hashString(s.title));
  json::hashCombine(seed, json::hashDate(s.startDate));
  json::hashCombine(seed, json::hashDate(s.endDate));
  json::hashCombine(seed, s.isAllDay ? 1 : 0);
  for (const auto* f : {&s.location, &s.urlString, &s.notesPreview, &s.calendarIdentifier, &s.calendarTitle,
                        &s.sourceIdentifier, &s.sourceTitle})
    json::hashOptional(seed, *f, json::hashString);
  json::hashOptional(seed, s.organizer, [](const CalendarParticipantSnapshot& p) { return hashValue(p); });
  json::hashCombine(seed, s.attendees.size());
  for (const auto& a : s.attendees) json::hashCombine(seed, hashValue(a));
  json::hashCombine(seed, json::hashDate(s.capturedAt));
  json::hashCombine(seed, json::hashString(rawValue(s.linkSource)));
  json::hashCombine(seed, json::hashString(rawValue(s.linkConfidence)));
  json::hashOptional(seed, s.didRunPastScheduledEnd, [](bool b) { return std::size_t(b); });
  return seed;
}

}  // namespace qv
