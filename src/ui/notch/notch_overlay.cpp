#include "ui/notch/notch_overlay.h"

#include "app/app_state.h"
#include "app/global_shortcuts.h"
#include "app/shortcut_recorder.h"
#include "ui/notch/meeting_prompt_row.h"
#include "ui/notch/notch_panel.h"

namespace qv::ui {

NotchOverlay::NotchOverlay() = default;
NotchOverlay::~NotchOverlay() = default;

void NotchOverlay::attach(AppState& state) {
  if (m_state) return;
  m_state = &state;
  QPointer<AppState> weak(&state);
  auto source = [weak]() -> NotchState {
    if (!weak) return NotchState::defaultState();
    return NotchState{NotchState::Dictation{weak->recordingState(), weak->partialTranscription(), weak->audioLevel()}};
  };
  // The meeting prompt names the shortcut the user has stored for a meeting recording.
  setMeetingShortcutTextSource([weak]() -> std::optional<QString> {
    if (!weak) return std::nullopt;
    const auto stored = ShortcutStore(weak->settings()).storedShortcut(kToggleContinuousShortcut);
    if (!stored) return std::nullopt;
    return shortcutText(stored);
  });
  QPointer<NotchOverlay> self(this);
  auto& controller = RecordingOverlayController::shared();
  controller.setAppState(&state);
  // Clicks are needed only by the meeting rows; a dictation lets them through.
  controller.setNeedsOverlay([] { return false; });
  controller.setPanelFactory(desktopPanelFactory(source, {}, [self](NotchPanelWindow* panel) {
    if (self) self->m_panel = panel;
  }));
  connect(&state, &AppState::recordingStateChanged, this, &NotchOverlay::refresh);
  connect(&state, &AppState::partialTranscriptionChanged, this, &NotchOverlay::refresh);
  connect(&state, &AppState::audioLevelChanged, this, &NotchOverlay::refresh);
}

void NotchOverlay::refresh() {
  if (m_panel) m_panel->stateChanged();
}

void NotchOverlay::show() { RecordingOverlayController::shared().show(); }
void NotchOverlay::hide() { RecordingOverlayController::shared().hide(); }

}  // namespace qv::ui
