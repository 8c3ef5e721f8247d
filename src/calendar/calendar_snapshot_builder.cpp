#include "calendar/calendar_snapshot_builder.h"

#include "base/text_util.h"

namespace qv {
namespace {

std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString t = text->trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// Percent-decoding that fails on a malformed escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size());
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != '%') {
      out.append(c);
      continue;
    }
    auto isHex = [](char h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'); };
    if (i + 2 >= utf8.size() || !isHex(utf8[i + 1]) || !isHex(utf8[i + 2])) return std::nullopt;
    const QByteArray pair = utf8.mid(i + 1, 2);
    out.append(QByteArray::fromHex(pair));
    i += 2;
  }
  QString decoded = QString::fromUtf8(out);
  if (decoded.toUtf8() != out) return std::nullopt;  // not valid UTF-8
  return decoded;
}

// The URL's scheme when the text starts with one (letter, then letters, digits, + - .).
std::optional<QString> schemeOf(const QString& url) {
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  for (qsizetype i = 0; i < colon; ++i) {
    const QChar c = url[i];
    const bool ascii = c.unicode() < 128;
    const bool ok = (ascii && c.isLetter()) ||
                    (i > 0 && ((ascii && c.isDigit()) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                               c == QLatin1Char('.')));
    if (!ok) return std::nullopt;
  }
  return url.left(colon);
}

std::optional<QString> roleWord(int code) {
  switch (code) {
    case 1: return QStringLiteral("required");
    case 2: return QStringLiteral("optional");
    case 3: return QStringLiteral("organizer");
    case 4: return QStringLiteral("non-participant");
    default: return std::nullopt;
  }
}

std::optional<QString> statusWord(int code) {
  switch (code) {
    case 1: return QStringLiteral("pending");
    case 2: return QStringLiteral("accepted");
    case 3: return QStringLiteral("declined");
    case 4: return QStringLiteral("tentative");
    case 5: return QStringLiteral("delegated");
    case 6: return QStringLiteral("completed");
    case 7: return QStringLiteral("in-process");
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<QString> emailFromParticipantUrl(const QString& url) {
  const std::optional<QString> scheme = schemeOf(url);
  if (scheme && scheme->toLower() == QLatin1String("mailto")) {
    const std::optional<QString> decoded = percentDecoded(url.mid(7));
    if (!decoded) return std::nullopt;
    return nonBlankTrimmed(decoded);
  }
  QString text = percentDecoded(url).value_or(url);
  if (!text.contains(QLatin1Char('@'))) return std::nullopt;
  text.remove(QStringLiteral("mailto:"));
  return nonBlankTrimmed(text);
}

CalendarParticipantSnapshot participantSnapshot(const CalendarParticipant& participant) {
  CalendarParticipantSnapshot p;
  p.urlString = nonBlankTrimmed(participant.url);
  p.name = nonBlankTrimmed(participant.name);
  if (participant.url) p.email = emailFromParticipantUrl(*participant.url);
  p.role = roleWord(participant.roleCode);
  p.status = statusWord(participant.statusCode);
  p.isCurrentUser = participant.isCurrentUser;
  return p;
}

CalendarEventSnapshot eventSnapshot(const CalendarEvent& event, const CalendarInfo* calendar,
                                    const CalendarSource* source, MeetingLinkSource linkSource,
                                    MeetingLinkConfidence linkConfidence, const QDateTime& capturedAt) {
  CalendarEventSnapshot s;
  for (const CalendarParticipant& a : event.attendees) s.attendees.push_back(participantSnapshot(a));
  for (const CalendarParticipantSnapshot& a : s.attendees) {
    if (a.role == QLatin1String("organizer")) {
      s.organizer = a;
      break;
    }
  }
  s.eventIdentifier = nonBlankTrimmed(event.eventIdentifier);
  s.calendarItemIdentifier = nonBlankTrimmed(event.calendarItemIdentifier);
  s.occurrenceDate = event.startDate;
  s.title = nonBlankTrimmed(event.title).value_or(QStringLiteral("Meeting"));
  s.startDate = event.startDate;
  s.endDate = event.endDate;
  s.isAllDay = event.isAllDay;
  s.location = nonBlankTrimmed(event.location);
  s.urlString = nonBlankTrimmed(event.url);
  if (event.notes) {
    QString notes = event.notes->trimmed();
    if (graphemeCount(notes) > 500) notes = graphemePrefix(notes, 500);
    s.notesPreview = nonBlankTrimmed(notes);
  }
  if (calendar) {
    s.calendarIdentifier = nonBlankTrimmed(calendar->identifier);
    s.calendarTitle = nonBlankTrimmed(calendar->title);
  }
  if (source) {
    s.sourceIdentifier = nonBlankTrimmed(source->identifier);
    s.sourceTitle = nonBlankTrimmed(source->title);
  }
  s.capturedAt = capturedAt;
  s.linkSource = linkSource;
  s.linkConfidence = linkConfidence;
  return s;
}

}  // namespace qv
