#include "storage/recording_session.h"

#include "calendar/json_fields.h"

#include <QStringList>

#include <algorithm>

namespace qv {

RecordingSession::RecordingSession(QUuid sessionId, std::vector<Transcript> list, const QDateTime& now)
    : id(sessionId), segments(std::move(list)) {
  std::stable_sort(segments.begin(), segments.end(), [](const Transcript& a, const Transcript& b) {
    return a.segmentIndex.value_or(0) < b.segmentIndex.value_or(0);
  });
  if (segments.empty()) {
    title = QStringLiteral("Untitled Recording");
    createdAt = now;
    return;
  }
  title = segments.front().title;
  createdAt = segments.front().createdAt;
  for (const auto& s : segments) {
    totalDuration += s.duration;
    totalWordCount += s.wordCount;
    hasAudio = hasAudio || s.audioFileName.has_value();
  }
}

QString RecordingSession::combinedContent() const {
  QStringList parts;
  for (const auto& s : segments) parts.append(s.content);
  return parts.join(QLatin1Char(' '));
}

QString RecordingSession::calendarSearchText() const {
  QStringList parts;
  for (const auto& s : segments) {
    QString t = s.calendarSearchText();
    if (!t.isEmpty()) parts.append(std::move(t));
  }
  return parts.join(QLatin1Char(' '));
}

std::optional<QString> RecordingSession::calendarEventTitle() const {
  if (segments.empty()) return std::nullopt;
  const Transcript& first = segments.front();
  if (first.calendarEventSnapshot) return first.calendarEventSnapshot->title;
  return first.calendarEventTitle;
}

bool RecordingSession::hasCalendarLink() const {
  if (segments.empty()) return false;
  return segments.front().calendarEventSnapshot.has_value() || segments.front().calendarEventID.has_value();
}

std::optional<QString> RecordingSession::aiResult(const QString& key) const {
  if (segments.empty() || !segments.front().aiResults) return std::nullopt;
  const auto& ai = *segments.front().aiResults;
  auto it = ai.find(key);
  if (it == ai.end()) return std::nullopt;
  return it->second;
}

std::size_t hashValue(const RecordingSession& s) {
  std::size_t seed = qHash(s.id);
  json::hashCombine(seed, s.segments.size());
  for (const auto& t : s.segments) json::hashCombine(seed, hashValue(t));
  json::hashCombine(seed, json::hashString(s.title));
  json::hashCombine(seed, json::hashDate(s.createdAt));
  json::hashCombine(seed, json::hashDouble(s.totalDuration));
  json::hashCombine(seed, std::hash<qint64>{}(s.totalWordCount));
  json::hashCombine(seed, s.hasAudio ? 1 : 0);
  return seed;
}

}  // namespace qv
