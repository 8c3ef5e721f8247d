#include "app/menubar_wiring.h"

#include "app/app_state.h"
#include "base/notification_center.h"
#include "base/tasks.h"
#include "platform/permission_probes.h"
#include "platform/software_updater.h"
#include "ui/menubar/menubar_popup.h"
#include "ui/menubar/menubar_view.h"

namespace qv {

namespace {

ui::menubar::Permission permission(PermissionState s) {
  switch (s) {
    case PermissionState::granted: return ui::menubar::Permission::granted;
    case PermissionState::denied: return ui::menubar::Permission::denied;
    case PermissionState::unknown: break;
  }
  return ui::menubar::Permission::unknown;
}

ui::menubar::RecordingStatus recording(const RecordingState& r) {
  using K = RecordingState::Kind;
  using P = ui::menubar::RecordingPhase;
  P phase = P::idle;
  switch (r.kind) {
    case K::error: phase = P::error; break;
    case K::idle: phase = P::idle; break;
    case K::recording: phase = P::recording; break;
    case K::transcribing: phase = P::transcribing; break;
    case K::cleaning: phase = P::cleaning; break;
    case K::injecting: phase = P::injecting; break;
    case K::cancelled: phase = P::cancelled; break;
  }
  return {phase, r.kind == K::error ? r.message : QString()};
}

}  // namespace

MenuBarWiring::MenuBarWiring(Clock& clock, telemetry::Analytics* analytics, std::function<AppState&()> appState,
                             std::function<void()> showOnboarding, std::function<void()> quit, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_analytics(analytics),
      m_appState(std::move(appState)),
      m_showOnboarding(std::move(showOnboarding)),
      m_quit(std::move(quit)) {}

MenuBarWiring::~MenuBarWiring() = default;

void MenuBarWiring::ensure() {
  if (m_popup) return;
  AppState& state = m_appState();
  QPointer<AppState> s(&state);
  ui::menubar::MenuBarActions a;
  a.post = [](const QString& name) { NotificationCenter::shared().post(name); };
  a.clearError = [s] {
    if (s && s->recordingState().kind == RecordingState::Kind::error) s->setRecordingState(RecordingState{});
  };
  a.reloadSpeechModel = [s] {
    if (s) detach(s->reloadSpeechModel());
  };
  // The desktop's own settings program, started at once; false when it has none, so the
  // window explains in place of a dialog over the popup.
  const QPointer<MenuBarWiring> self(this);
  a.openMicrophoneSettings = [self] {
    return self && self->m_desktopSettings && self->m_desktopSettings->openSoundSettings();
  };
  a.requestAccessibilityPermission = [self, s] {
    if (!self) return false;
    if (self->m_desktopSettings) return self->m_desktopSettings->openAccessibilitySettings();
    if (s) s->requestAccessibilityPermission();
    return true;
  };
  a.checkForUpdates = [self] {
    if (!self || !self->m_updater) return false;
    self->m_updater->checkForUpdates();
    return true;
  };
  a.showOnboarding = m_showOnboarding;
  a.resetState = [s] {
    if (s) s->resetState();
  };
  a.quit = m_quit;
  auto* view = new ui::menubar::MenuBarView(m_clock, m_analytics, std::move(a));
  m_view = view;
  m_popup = std::make_unique<ui::menubar::MenuBarPopup>(m_clock, view);
  for (auto signal : {&AppState::recordingStateChanged, &AppState::partialTranscriptionChanged,
                      &AppState::finalTranscriptionChanged, &AppState::isModelDownloadedChanged,
                      &AppState::modelDownloadProgressChanged, &AppState::speechSetupChanged,
                      &AppState::microphonePermissionChanged, &AppState::accessibilityPermissionChanged,
                      &AppState::isContinuousRecordingChanged})
    connect(&state, signal, this, &MenuBarWiring::refresh);
  refresh();
}

void MenuBarWiring::refresh() {
  if (!m_view) return;
  AppState& s = m_appState();
  ui::menubar::MenuBarState m = m_view->state();
  m.recording = recording(s.recordingState());
  m.partialTranscription = s.partialTranscription();
  m.finalTranscription = s.finalTranscription();
  m.microphone = permission(s.microphonePermission());
  m.accessibility = permission(s.accessibilityPermission());
  m.isModelDownloaded = s.isModelDownloaded();
  m.modelDownloadProgress = s.modelDownloadProgress();
  m.speechSetupStatusText = s.speechSetupStatusText();
  m.isContinuousRecording = s.isContinuousRecording();
  m_view->setState(m);
}

void MenuBarWiring::trayClicked(const QRect& iconGeometry) {
  ensure();
  m_popup->toggle(iconGeometry);
}

void MenuBarWiring::openAsWindow() {
  ensure();
  m_popup->openAsWindow();
}

}  // namespace qv
