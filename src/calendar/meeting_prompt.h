#pragma once
// The meeting question the notch asks at the moment: a calendar meeting approaching or
// started, a meeting application in front, or the end of a meeting recorded on its own.

#include "platform/calendar_store.h"

#include <QDateTime>
#include <QString>

#include <variant>

namespace qv {

// Which kind of application a meeting-application signal came from.
enum class MeetingAppSignalConfidence {
  dedicatedMeetingApp,  // exists for meetings: being in front is a signal by itself
  possibleCallApp,      // chat or collaboration: a signal only while the microphone is in use
};

struct MeetingPrompt {
  struct Approaching {
    QString eventID;
    QString title;
    QDateTime startDate;
    CalendarEvent cachedEvent;  // held for the start, the link and the end-of-meeting check
  };
  struct AppActive {
    QString appName;
    QString bundleID;
    MeetingAppSignalConfidence confidence = MeetingAppSignalConfidence::dedicatedMeetingApp;
  };
  struct EndingConfirm {
    QString eventID;
    QString title;
    QDateTime endDate;
  };
  std::variant<Approaching, AppActive, EndingConfirm> value;

  // The event title; "Start recording?" for an application prompt.
  QString title() const;

  // Same case and same identity (the event identifier, or the application's identifier);
  // titles, dates, the event, names and confidences are not compared, so a refreshed
  // prompt for the same meeting counts as unchanged.
  friend bool operator==(const MeetingPrompt& a, const MeetingPrompt& b);
};

}  // namespace qv
