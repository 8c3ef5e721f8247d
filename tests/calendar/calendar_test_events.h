// Events on one fixed day, 2026-01-05 (UTC), for the calendar tests.
#pragma once

#include "platform/calendar_store.h"

#include <QDateTime>

namespace qv::test {

inline QDateTime utc(int h, int m, int s = 0) { return QDateTime(QDate(2026, 1, 5), QTime(h, m, s), Qt::UTC); }

inline CalendarEvent event(const QString& id, QDateTime start, QDateTime end, const QString& calendar = "cal-a") {
  CalendarEvent e;
  e.eventIdentifier = id;
  e.calendarItemIdentifier = "item-" + id;
  e.title = id;
  e.startDate = start;
  e.endDate = end;
  e.calendarIdentifier = calendar;
  return e;
}

}  // namespace qv::test
