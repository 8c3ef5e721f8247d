#pragma once
// The calendar service as the state and the menu-bar window see it.

#include "app/services.h"
#include "calendar/calendar_service.h"

#include <QPointer>

#include <memory>

namespace qv {

struct Paths;

class CalendarServiceAdapter final : public CalendarRevisionService {
public:
  explicit CalendarServiceAdapter(std::shared_ptr<QVCalendarService> service);
  ~CalendarServiceAdapter() override;

  int calendarChangeRevision() const override;
  void setOnRevisionChanged(std::function<void(int revision)> handler) override;
  bool refreshAccess() override;
  QCoro::Task<bool> requestAccess() override;
  void refreshSources() override;
  std::vector<TodayMeeting> remainingEventsToday(int limit, const QDateTime& now) override;
  app::CalendarEventSnapshot snapshot(const CalendarEvent& event, MeetingLinkSource source,
                                      const QDateTime& capturedAt) const override;

  QVCalendarService& service() const { return *m_service; }

private:
  std::shared_ptr<QVCalendarService> m_service;
  std::function<void(int)> m_onRevision;
  QMetaObject::Connection m_connection;
};

class VdirCalendarStore;

// The calendars of Evolution Data Server, the vdir folders that "calendars.json" in the
// Quorvel config folder names, those of vdirsyncer and khal, and the subscriptions (cached
// in the support folder), with the stored answer to the access question and our own
// dialog to ask it.
std::shared_ptr<VdirCalendarStore> makeDesktopCalendarStore(const Paths& paths, Clock& clock);

// The desktop's calendars: the vdir folders that "calendars.json" in the Quorvel config
// folder names, with the stored answer to the access question and our own dialog to ask it.
std::shared_ptr<CalendarServiceAdapter> makeDesktopCalendarService(const Paths& paths, SettingsStore& settings,
                                                                   Clock& clock, telemetry::Analytics& analytics);

}  // namespace qv
