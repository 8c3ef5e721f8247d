#pragma once
// Value types that belong to other subsystems. Those not landed yet (the platform's
// calendar event, meeting prompts) have stand-ins here that the state holds and
// compares; when the owning subsystem lands, its stand-in becomes an alias of the real
// type and nothing in AppState changes.

#include "audio/system_audio_capture_manager.h"
#include "calendar/calendar_snapshot.h"
#include "dictation/context_capture.h"
#include "storage/dictation_history.h"
#include "storage/recording_session.h"
#include "storage/transcript.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

namespace qv::app {

// Landed: the library records and the calendar snapshot.
using Transcript = qv::Transcript;
using RecordingSession = qv::RecordingSession;
using DictationEntry = qv::DictationEntry;
using CalendarEventSnapshot = qv::CalendarEventSnapshot;

// The platform's calendar event (an iCalendar component), identified by its uid.
struct CalendarEvent {
  QString eventIdentifier;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

enum class MeetingAppSignalConfidence { low, medium, high };

// The meeting prompt offered in the notch; equal when case and payload are.
struct MeetingPrompt {
  struct Approaching {
    QString eventID;
    QString title;
    QDateTime startDate;
    CalendarEvent cachedEvent;
    friend bool operator==(const Approaching&, const Approaching&) = default;
  };
  struct AppActive {
    QString appName;
    QString bundleID;
    MeetingAppSignalConfidence confidence = MeetingAppSignalConfidence::low;
    friend bool operator==(const AppActive&, const AppActive&) = default;
  };
  struct EndingConfirm {
    QString eventID;
    QString title;
    QDateTime endDate;
    friend bool operator==(const EndingConfirm&, const EndingConfirm&) = default;
  };
  std::variant<Approaching, AppActive, EndingConfirm> value;
  friend bool operator==(const MeetingPrompt&, const MeetingPrompt&) = default;
};

// Text context captured from the target application for cleanup and replies.
// The context captured from the target application (landed: an alias of its own type).
using CapturedContext = ContextCapture::CapturedContext;

// The state of the system-audio capture manager (landed: an alias of its own type).
using SystemAudioCaptureState = SystemAudioCaptureManager::CaptureState;

}  // namespace qv::app
