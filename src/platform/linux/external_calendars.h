#pragma once
// Calendars that a calendar server of the desktop holds (Evolution Data Server), handed to
// the vdir calendar store as iCalendar text so that they are parsed, expanded and merged
// with the folders' calendars by the same code. A set is immutable once published: the
// store reads it on its loader thread.
//
// REQUIRES: any thread (plain data).

#include "platform/calendar_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qv {

struct ExternalCalendar {
  QString uid;  // the server's own identifier of the calendar
  QString title;
  QString color;  // "#RRGGBB", or empty
  QString accountUid;
  QString accountTitle;
  CalendarSourceType accountType = CalendarSourceType::local;
  bool writable = false;
  QString remoteUrl;      // the address the calendar mirrors, without any login; empty when local
  QStringList addresses;  // the user's own e-mail addresses, lower case
  // One VEVENT per entry (a series master or one changed occurrence), keyed by its UID and
  // recurrence identifier.
  std::map<std::pair<QString, QString>, QByteArray> objects;

  friend bool operator==(const ExternalCalendar&, const ExternalCalendar&) = default;
};

struct ExternalCalendarSet {
  QString origin;  // the name the application's texts give the server
  bool available = false;
  QString unavailableReason;  // when not available: why, in a sentence
  std::vector<ExternalCalendar> calendars;

  friend bool operator==(const ExternalCalendarSet&, const ExternalCalendarSet&) = default;
};

// Writes one new event (the iCalendar text of a VEVENT) into a writable calendar of the set;
// nullopt when it was stored, else the message. May block for a bounded time.
using ExternalCalendarWriter = std::function<std::optional<QString>(const QString& calendarUid, const QByteArray& vevent)>;

}  // namespace qv
