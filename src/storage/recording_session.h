#pragma once
// One meeting recording in memory: its segments in order and totals worked out once.
// Never stored; the store rebuilds sessions whenever its transcripts change.

#include "storage/transcript.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace qv {

struct RecordingSession {
  QUuid id;
  std::vector<Transcript> segments;  // ascending segmentIndex (absent counts as 0), stable
  QString title;
  QDateTime createdAt;
  double totalDuration = 0;
  qint64 totalWordCount = 0;
  bool hasAudio = false;  // any segment names an audio file, even an empty name

  RecordingSession() = default;
  // `now` becomes createdAt when there are no segments.
  RecordingSession(QUuid id, std::vector<Transcript> segments, const QDateTime& now);

  friend bool operator==(const RecordingSession&, const RecordingSession&) = default;

  // Every segment's content, in order, joined with one space (empty ones included).
  QString combinedContent() const;
  // Every segment's calendar search text, in order, empty ones left out.
  QString calendarSearchText() const;
  // The first segment's snapshot title, else its calendarEventTitle.
  std::optional<QString> calendarEventTitle() const;
  bool hasCalendarLink() const;
  // The first segment's AI result under `key`.
  std::optional<QString> aiResult(const QString& key) const;
};

std::size_t hashValue(const RecordingSession& session);

}  // namespace qv

template <>
struct std::hash<qv::RecordingSession> {
  std::size_t operator()(const qv::RecordingSession& s) const { return qv::hashValue(s); }
};
