#include "app/calendar_wiring.h"

#include "app/calendar_adapter.h"
#include "calendar/meeting_app_detector.h"
#include "calendar/mic_sensor.h"

namespace qv {

MeetingDetectorAdapter::MeetingDetectorAdapter(std::unique_ptr<QVMeetingDetector> detector)
    : m_detector(std::move(detector)) {}

void MeetingDetectorAdapter::setHandlers(MeetingDetectorHandlers handlers) {
  m_detector->onMeetingStart = std::move(handlers.onMeetingStart);
  m_detector->onMeetingEnd = std::move(handlers.onMeetingEnd);
  m_detector->onMeetingApproaching = std::move(handlers.onMeetingApproaching);
  m_detector->onMeetingApproachCleared = std::move(handlers.onMeetingApproachCleared);
}

void MeetingDetectorAdapter::markRecentlyRecorded(const QString& eventID, const QDateTime& at) {
  m_detector->recentlyRecordedEventIDs[eventID] = at;
}

void MeetingDetectorAdapter::clearApproachState() {
  m_detector->approachingEventID.reset();
  m_detector->approachingEvent.reset();
  m_detector->startedApproachingEventID.reset();
}

CalendarWiring::CalendarWiring(CalendarWiringDeps deps)
    : m_deps(deps),
      m_service(std::make_shared<QVCalendarService>(m_deps.store, m_deps.settings, m_deps.clock, m_deps.analytics)) {}

CalendarWiring::~CalendarWiring() = default;

void CalendarWiring::install(AppEnvironment& env) {
  QVCalendarService* service = m_service.get();
  env.calendarService = std::make_shared<CalendarServiceAdapter>(m_service);
  env.makeMeetingDetector = [this, service]() -> std::shared_ptr<MeetingDetectorService> {
    return std::make_shared<MeetingDetectorAdapter>(
        std::make_unique<QVMeetingDetector>(service, m_deps.settings, m_deps.clock));
  };
  env.makeMeetingAppDetector = [this] {
    return std::make_shared<QVMeetingAppDetector>(m_deps.clock, m_deps.settings, m_deps.apps, m_deps.activation);
  };
  env.makeMicSensor = [this] { return std::make_shared<QVMicSensor>(m_deps.microphone, nullptr); };
  env.snapshotOfEvent = [service](const app::CalendarEvent& event, MeetingLinkSource source,
                                  MeetingLinkConfidence confidence, const QDateTime& capturedAt) {
    return service->snapshot(event, source, confidence, capturedAt);
  };
}

}  // namespace qv
