#pragma once
// Calendar events for the meeting-side tests: a 30-minute event on the "cal-work"
// calendar, and attendees.

#include "platform/calendar_store.h"

#include <QDateTime>

namespace qv::test {

inline QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

inline CalendarParticipant attendee(const QString& mail, bool me = false, int status = 2) {
  CalendarParticipant p;
  p.url = QStringLiteral("mailto:") + mail;
  p.name = mail.section('@', 0, 0);
  p.roleCode = 1;
  p.statusCode = status;
  p.isCurrentUser = me;
  return p;
}

inline CalendarEvent calendarEvent(const QString& id, const QString& title, const QDateTime& start, int minutes = 30) {
  CalendarEvent e;
  e.eventIdentifier = id;
  e.calendarItemIdentifier = QStringLiteral("item-") + id;
  e.title = title;
  e.startDate = start;
  e.endDate = start.addSecs(minutes * 60);
  e.calendarIdentifier = QStringLiteral("cal-work");
  return e;
}

}  // namespace qv::test
