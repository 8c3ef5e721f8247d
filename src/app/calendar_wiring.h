#pragma once
// The calendar side of the state's environment: the one calendar service over the
// platform's calendar store, and the makers of the calendar meeting detector, the
// meeting-application detector and the microphone sensor, which the state creates on
// first use and starts in its set-up.
//
// REQUIRES: main thread. Everything handed in must outlive the wiring, and the wiring
// must outlive the state it was installed into.

#include "app/app_state.h"
#include "calendar/calendar_service.h"
#include "calendar/meeting_detector.h"

#include <memory>

namespace qv {

class AppActivationSource;
class FrontmostAppSource;
class MicrophoneActivity;
namespace telemetry {
class Analytics;
}

// The calendar detector as the state sees it.
class MeetingDetectorAdapter final : public MeetingDetectorService {
public:
  explicit MeetingDetectorAdapter(std::unique_ptr<QVMeetingDetector> detector);
  void tick() override { m_detector->tick(); }
  void start() override { m_detector->start(); }
  void setHandlers(MeetingDetectorHandlers handlers) override;
  void markRecentlyRecorded(const QString& eventID, const QDateTime& at) override;
  void clearApproachState() override;
  void setTrackedEvent(const app::CalendarEvent& event) override { m_detector->trackedEvent = event; }
  QVMeetingDetector& detector() const { return *m_detector; }

private:
  std::unique_ptr<QVMeetingDetector> m_detector;
};

// The calendar service's change counter as the state sees it.
struct CalendarWiringDeps {
  std::shared_ptr<CalendarStore> store;
  SettingsStore& settings;
  Clock& clock;
  telemetry::Analytics& analytics;
  FrontmostAppSource& apps;
  AppActivationSource& activation;
  MicrophoneActivity& microphone;
};

class CalendarWiring {
public:
  explicit CalendarWiring(CalendarWiringDeps deps);
  ~CalendarWiring();
  CalendarWiring(const CalendarWiring&) = delete;
  CalendarWiring& operator=(const CalendarWiring&) = delete;

  QVCalendarService& service() const { return *m_service; }
  // Sets the environment's calendar service, the three detector makers and the snapshot
  // of a chosen event.
  void install(AppEnvironment& env);

private:
  CalendarWiringDeps m_deps;
  std::shared_ptr<QVCalendarService> m_service;
};

}  // namespace qv
