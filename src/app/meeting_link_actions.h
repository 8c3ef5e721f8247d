#pragma once
// What the menu-bar window's meeting-link card asks of the meeting side: tie the running
// recording to one candidate, keep it untied, or answer a transition offer.
//
// REQUIRES: main thread.

#include "calendar/calendar_snapshot.h"

#include <qcoro/qcorotask.h>

namespace qv {

class MeetingLinkActions {
public:
  virtual ~MeetingLinkActions() = default;
  virtual QCoro::Task<void> linkActiveRecording(CalendarEventSnapshot snapshot) = 0;
  virtual void keepRecordingWithoutMeetingLink() = 0;
  virtual void keepCurrentMeetingThroughTransition() = 0;
  virtual QCoro::Task<void> stopAndStartTransitionMeeting() = 0;
};

}  // namespace qv
