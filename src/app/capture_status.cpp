#include "app/app_state.h"

#include <cstdio>

namespace qv {

bool captureSystemAudioPreference(const SettingsStore& settings) {
  return settings.boolValue(settings_keys::kCaptureSystemAudio, true);
}

MeetingAudioCaptureStatus AppState::systemAudioStatusText(const app::SystemAudioCaptureState& state) {
  using K = app::SystemAudioCaptureState::Kind;
  switch (state.kind) {
    case K::idle:
      return MeetingAudioCaptureStatus::micOnly(QStringLiteral("System audio is not active"));
    case K::starting:
      return MeetingAudioCaptureStatus::systemAudioStarting();
    case K::capturing:
      return MeetingAudioCaptureStatus::micAndSystem();
    case K::stopping:
      return MeetingAudioCaptureStatus::micOnly(QStringLiteral("System audio is stopping"));
    case K::failed:
      break;
  }
  // Only a tap that could not be made means missing permission; other failures leave
  // the recording on the microphone with the failure as the reason.
  if (state.message.contains(QStringLiteral("audio tap"), Qt::CaseInsensitive))
    return MeetingAudioCaptureStatus::systemAudioPermissionNeeded(state.message);
  return MeetingAudioCaptureStatus::micOnly(state.message);
}

void bringSetupWindowToFront(AppWindows& windows) {
  std::fputs("Quorvel: Accessibility granted, bringing app to front\n", stdout);
  std::fflush(stdout);
  windows.activateIgnoringOtherApps();
  windows.bringWindowsToFront(kSetupWindowTitle);
}

}  // namespace qv
