#include "app/library_dictations_wiring.h"

#include "app/app_state.h"
#include "app/dictation_wiring.h"
#include "app/global_shortcuts.h"
#include "app/onboarding_wiring.h"
#include "dictation/push_to_talk_keys.h"
#include "platform/frontmost_app.h"
#include "platform/key_events.h"
#include "state/shortcut_keys.h"
#include "ui/library/deletion_alert.h"
#include "ui/library/dictation_modal.h"
#include "ui/library/welcome_tour_controller.h"
#include "ui/library/welcome_tour_view.h"

namespace qv {

namespace {

// The key the tour names: what the key monitors watch (the hold key standing in for Fn,
// else the dictation hotkey's chord); before they run, the chosen hold key, else the
// stored chord, else Ctrl+Space.
QString tourPushToTalkKey(AppState& s) {
  if (s.fnKeyMonitor && !s.fnKeyMonitor->keyName().isEmpty()) return s.fnKeyMonitor->keyName();
  if (s.hotkeyManager) {
    const StoredShortcut chord = s.hotkeyManager->watchedShortcut();
    if (chord.keyCode <= 0xffff) {
      const QString text = shortcutText(KeyShortcut{static_cast<int>(chord.keyCode), chord.modifiers});
      if (!text.isEmpty()) return text;
    }
  }
  const QString standIn = s.settings().stringValue(kFnStandInKeySetting).value_or(QString());
  if (!standIn.isEmpty()) return fnStandInDisplayName(standIn);
  const std::optional<KeyShortcut> stored = ShortcutStore(s.settings()).storedShortcut(kToggleRecordingShortcut);
  return shortcutText(stored.value_or(KeyShortcut{HotkeyManager::kDefaultKeyCode, HotkeyManager::kDefaultModifiers}));
}

bool isPushToTalkRecording(const AppState& s) { return s.recordingState().kind == RecordingState::Kind::recording; }

}  // namespace

LibraryDictationsWiring::LibraryDictationsWiring(AppState& state, LibraryDictationsDeps deps, QObject* parent)
    : QObject(parent), m_state(state), m_deps(deps) {
  connect(&state, &AppState::libraryChanged, this, &LibraryDictationsWiring::refreshLists);
}

LibraryDictationsWiring::~LibraryDictationsWiring() = default;

std::vector<DictationEntry> LibraryDictationsWiring::entries() const {
  const auto& history = m_state.dictationHistory();
  return history ? history->entries() : std::vector<DictationEntry>{};
}

ui::library::AppIconLookup LibraryDictationsWiring::appIconLookup() const {
  const FrontmostAppSource* apps = m_deps.apps;
  return [apps](const std::optional<QString>& id) -> std::optional<QImage> {
    if (!apps) return std::nullopt;
    return apps->appIcon(id);
  };
}

ui::library::TourKeys LibraryDictationsWiring::tourKeys() const {
  ui::library::TourKeys keys;
  keys.pushToTalk = tourPushToTalkKey(m_state);
  const std::optional<KeyShortcut> continuous = ShortcutStore(m_state.settings()).storedShortcut(kToggleContinuousShortcut);
  keys.continuous = shortcutText(continuous.value_or(default_shortcuts::kToggleContinuous));
  return keys;
}

ui::library::DictationsListView* LibraryDictationsWiring::makeDictationsList(QWidget* parent,
                                                                            ui::library::DictationListActions actions) {
  auto* list = new ui::library::DictationsListView(m_deps.clipboard, appIconLookup(), std::move(actions), parent);
  list->setPushToTalkKey(tourPushToTalkKey(m_state));
  list->setEntries(entries());
  m_lists.emplace_back(list);
  return list;
}

void LibraryDictationsWiring::refreshLists() {
  std::erase_if(m_lists, [](const auto& l) { return l.isNull(); });
  const std::vector<DictationEntry> current = entries();
  for (const auto& list : m_lists) list->setEntries(current);
}

ui::library::DictationModal* LibraryDictationsWiring::makeModal(QWidget* window,
                                                                ui::library::DeletionController* deletion) {
  auto* modal = new ui::library::DictationModal(window, m_deps.clipboard, appIconLookup(), m_deps.haptics);
  if (deletion) {
    QPointer<ui::library::DeletionController> weak(deletion);
    connect(modal, &ui::library::DictationModal::deleteRequested, deletion, [weak](const DictationEntry& e) {
      if (weak) weak->request(ui::library::PendingDeletion::dictation(e));
    });
    QPointer<ui::library::DictationModal> weakModal(modal);
    connect(deletion, &ui::library::DeletionController::deleted, modal,
            [weakModal](const ui::library::DeletionOutcome& o) {
              if (o.closeModal && weakModal) weakModal->close();
            });
  }
  return modal;
}

ui::library::DeletionController* LibraryDictationsWiring::makeDeletion(
    QWidget* window, std::function<ui::library::DeletionContext()> context) {
  QPointer<AppState> state(&m_state);
  ui::library::DeletionBackend backend;
  backend.deleteRecording = [state](RecordingSession session) -> QCoro::Task<void> {
    if (!state || !state->transcriptStore()) co_return;
    std::shared_ptr<TranscriptLibraryService> store = state->transcriptStore();
    // The session as the store holds it now: segments stored since the request go too.
    for (const RecordingSession& current : store->cachedSessions())
      if (current.id == session.id) {
        session = current;
        break;
      }
    co_await store->deleteSession(std::move(session));
  };
  backend.deleteDictation = [state](const QUuid& id) {
    if (state && state->dictationHistory()) state->dictationHistory()->remove(id);
  };
  auto* deletion = new ui::library::DeletionController(std::move(backend), std::move(context), window);
  deletion->setAlert(new ui::library::DeletionAlert(window));
  return deletion;
}

ui::library::WelcomeTourOverlay* LibraryDictationsWiring::attachWelcomeTour(QWidget* window) {
  if (!m_tour) {
    QPointer<AppState> state(&m_state);
    m_tour = std::make_unique<ui::library::WelcomeTourController>(
        m_state.clock(), m_state.settings(),
        ui::library::WelcomeTourController::Links{
            [state](bool v) {
              if (state) state->setShowWelcomeTour(v);
            },
            [state](const ui::library::TourEvent& e) {
              if (!state) return;
              QVariantMap properties = state->analytics().baseProperties();
              for (auto it = e.properties.begin(); it != e.properties.end(); ++it) properties.insert(it.key(), it.value());
              state->analytics().capture(e.name, properties);
            }});
    ui::library::WelcomeTourController* tour = m_tour.get();
    connect(&m_state, &AppState::showWelcomeTourChanged, tour,
            [this, tour] { tour->showWelcomeTourChanged(m_state.showWelcomeTour()); });
    connect(&m_state, &AppState::recordingStateChanged, tour, [this, tour] {
      const bool recording = isPushToTalkRecording(m_state);
      tour->recordingStateChanged(recording);
      if (m_overlay) m_overlay->setDictationRecording(recording);
    });
    connect(&m_state, &AppState::isContinuousRecordingChanged, tour, [this, tour] {
      const bool running = m_state.isContinuousRecording();
      tour->continuousRecordingChanged(running);
      if (m_overlay) m_overlay->setContinuousRecording(running);
    });
    // A tour the state already shows (another window started it) is shown here too.
    if (m_state.showWelcomeTour()) tour->showWelcomeTourChanged(true);
  }
  delete m_overlay.data();
  auto* overlay = new ui::library::WelcomeTourOverlay(window, *m_tour);
  overlay->setKeys(tourKeys());
  AppState* state = &m_state;
  overlay->setKeyDemoServices(keyDemoServices([state]() -> AppState& { return *state; }));
  overlay->setDictationRecording(isPushToTalkRecording(m_state));
  overlay->setContinuousRecording(m_state.isContinuousRecording());
  m_overlay = overlay;
  m_tour->watchWindow(window);
  return overlay;
}

}  // namespace qv
