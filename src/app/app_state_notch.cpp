#include "app/app_state.h"

namespace qv {

bool AppState::needsNotchOverlay() const {
  using K = RecordingState::Kind;
  // The stop feedback and a failed start cover every other row and have nothing to press:
  // a click on them would be lost for the window below.
  if (continuousStopFeedback() || continuousStartFailure()) return false;
  if (isContinuousRecording()) return true;  // the stop button, or an ending prompt
  switch (recordingState().kind) {
    case K::recording:
    case K::transcribing:
    case K::cleaning:
    case K::injecting:
      return false;  // clicks pass through to the application being dictated into
    case K::error:
    case K::idle:
    case K::cancelled:
      break;
  }
  return meetingPrompt().has_value();
}

}  // namespace qv
