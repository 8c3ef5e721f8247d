// The library's dictation parts, deletions and tour on the real transcript store and
// dictation history files.

#include "app/library_adapters.h"
#include "app/library_dictations_wiring.h"
#include "app_fixture.h"
#include "event_loop.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/fake/memory_clipboard.h"
#include "platform/fake/recording_haptics.h"
#include "ui/kit/button_styles.h"
#include "ui/kit/kit_clock.h"
#include "ui/library/deletion_alert.h"
#include "ui/library/dictation_modal.h"
#include "ui/library/welcome_tour_controller.h"
#include "ui/library/welcome_tour.h"
#include "ui/library/welcome_tour_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;
using namespace qv::ui::library;

namespace {

class WiringEscapeCounter : public QWidget {
public:
  int escapes = 0;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) ++escapes;
  }
};

class LibraryWiringTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ui::setKitClock(&f.clock);
    const StorageCryptoContext crypto = StorageCryptoContext::fromSettings(f.settings, machine);
    history = std::make_shared<DictationHistory>(f.settings, crypto, f.clock, historyFolder());
    for (const char* text : {"first", "second", "third"}) {
      DictationEntry e;
      e.id = QUuid::createUuid();
      e.text = QString::fromLatin1(text);
      e.rawText = e.text;
      e.timestamp = f.clock.now();
      history->add(e);
    }
    f.historyService = std::make_shared<DictationHistoryAdapter>(history);
    TranscriptStoreOptions options;
    options.localBase = root.path() + QStringLiteral("/library");
    store = std::make_shared<TranscriptStore>(f.clock, f.settings, crypto, options);
    state = f.makeState();
    state->setTranscriptStore(std::make_shared<TranscriptStoreAdapter>(store));
    wiring = std::make_unique<LibraryDictationsWiring>(*state, LibraryDictationsDeps{clipboard, haptics, nullptr});
  }
  void TearDown() override {
    wiring.reset();
    ui::setKitClock(nullptr);
  }

  QString historyFolder() const { return root.path() + QStringLiteral("/support"); }

  // What a fresh reader of the history file finds.
  std::vector<QString> storedTexts() {
    DictationHistory reread(f.settings, StorageCryptoContext::fromSettings(f.settings, machine), f.clock,
                            historyFolder());
    std::vector<QString> texts;
    for (const DictationEntry& e : reread.entries.get()) texts.push_back(e.text);
    return texts;
  }

  RecordingSession storeSession(int segments) {
    const QUuid session = QUuid::createUuid();
    for (int i = 0; i < segments; ++i) {
      Transcript t;
      t.id = QUuid::createUuid();
      t.title = QStringLiteral("Standup");
      t.content = QStringLiteral("segment %1").arg(i);
      t.rawContent = t.content;
      t.createdAt = f.clock.now();
      t.sessionId = session;
      t.segmentIndex = i;
      t.audioFileName = session.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("_%1.wav").arg(i);
      EXPECT_TRUE(test::waitFor(store->saveAudio(std::vector<float>(1600, 0.1f), *t.audioFileName)));
      EXPECT_TRUE(test::waitFor(store->save(t)));
    }
    for (const RecordingSession& s : store->cachedSessions.get())
      if (s.id == session) return s;
    ADD_FAILURE() << "session not published";
    return {};
  }

  QStringList files(const QString& dir, const QString& pattern) const {
    return QDir(dir).entryList({pattern}, QDir::Files);
  }

  test::AppFixture f;
  FixedMachineId machine;
  QTemporaryDir root;
  MemoryClipboard clipboard;
  RecordingHaptics haptics;
  std::shared_ptr<DictationHistory> history;
  std::shared_ptr<TranscriptStore> store;
  std::unique_ptr<AppState> state;
  std::unique_ptr<LibraryDictationsWiring> wiring;
};

}  // namespace

TEST_F(LibraryWiringTest, DeletingFromTheModalAsksFirstAndRemovesTheEntryFromTheFile) {
  QWidget window;
  DictationModal* modal = nullptr;
  DeletionController* deletion = wiring->makeDeletion(&window, [&] {
    DeletionContext c;
    if (modal && modal->expandedEntry()) c.expandedDictationId = modal->expandedEntry()->id;
    return c;
  });
  modal = wiring->makeModal(&window, deletion);
  DictationsListView* list = wiring->makeDictationsList(
      &window, {[&](const DictationEntry& e, const QRectF& frame) { modal->open(e, frame); },
                [&](const DictationEntry& e) { deletion->request(PendingDeletion::dictation(e)); }});
  window.resize(1080, 720);
  list->resize(1080, 600);
  window.show();
  ASSERT_EQ(list->card(history->entries.get()[1].id) != nullptr, true);

  const DictationEntry second = history->entries.get()[1];
  modal->open(second, QRectF());
  f.clock.advance(1500);
  ASSERT_TRUE(modal->card());
  auto* alert = window.findChild<DeletionAlert*>();
  ASSERT_TRUE(alert);

  modal->card()->deleteButton()->click();
  EXPECT_TRUE(alert->isVisible());
  alert->cancelButton()->click();
  EXPECT_EQ(storedTexts(), (std::vector<QString>{"third", "second", "first"})) << "Cancel deletes nothing";
  EXPECT_TRUE(modal->expandedEntry());

  modal->card()->deleteButton()->click();
  EXPECT_TRUE(modal->expandedEntry()) << "the modal closes only after Delete";
  alert->deleteButton()->click();
  EXPECT_FALSE(modal->expandedEntry());
  EXPECT_EQ(storedTexts(), (std::vector<QString>{"third", "first"}));
  EXPECT_EQ(list->card(second.id), nullptr) << "the list follows the history";
  EXPECT_NE(list->card(history->entries.get()[0].id), nullptr);

  // From a card's menu, while nothing is open.
  list->card(history->entries.get()[0].id)->makeContextMenu(&window)->actions().back()->trigger();
  EXPECT_EQ(storedTexts().size(), 2u);
  alert->deleteButton()->click();
  EXPECT_EQ(storedTexts(), std::vector<QString>{"first"});
}

TEST_F(LibraryWiringTest, DeletingARecordingRemovesItsFilesAndReturnsFromTheOpenOne) {
  const RecordingSession open = storeSession(2);
  const RecordingSession other = storeSession(1);
  ASSERT_EQ(files(store->transcriptsDirectory(), "*.json").size(), 3);
  ASSERT_EQ(files(store->audioDirectory(), "*.wav").size(), 3);

  QWidget window;
  std::optional<QUuid> selected = open.id;
  DeletionController* deletion = wiring->makeDeletion(&window, [&] { return DeletionContext{selected, std::nullopt}; });
  std::vector<DeletionOutcome> outcomes;
  QObject::connect(deletion, &DeletionController::deleted, [&](const DeletionOutcome& o) {
    outcomes.push_back(o);
    if (o.returnToList) selected.reset();
  });
  std::vector<QUuid> filesGone;
  QObject::connect(deletion, &DeletionController::recordingFilesDeleted, [&](const QUuid& id) { filesGone.push_back(id); });
  window.show();
  auto* alert = window.findChild<DeletionAlert*>();
  ASSERT_TRUE(alert);

  // Another recording from its card leaves the open one in place.
  deletion->request(PendingDeletion::recording(other));
  EXPECT_EQ(alert->title(), "Delete Recording?");
  alert->deleteButton()->click();
  ASSERT_TRUE(test::spinUntil([&] { return filesGone.size() == 1; }));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].returnToList);
  EXPECT_EQ(selected, open.id);

  // The open one, from a copy taken before a third segment was stored: every file goes.
  RecordingSession stale = open;
  Transcript later = open.segments.front();
  later.id = QUuid::createUuid();
  later.segmentIndex = 2;
  later.audioFileName = QStringLiteral("later.wav");
  ASSERT_TRUE(test::waitFor(store->saveAudio(std::vector<float>(1600, 0.1f), *later.audioFileName)));
  ASSERT_TRUE(test::waitFor(store->save(later)));
  deletion->request(PendingDeletion::recording(stale));
  EXPECT_EQ(files(store->transcriptsDirectory(), "*.json").size(), 3) << "nothing goes before Delete";
  alert->cancelButton()->click();
  EXPECT_EQ(files(store->transcriptsDirectory(), "*.json").size(), 3);
  deletion->request(PendingDeletion::recording(stale));
  alert->deleteButton()->click();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[1].returnToList);
  EXPECT_FALSE(selected) << "back to the list";
  ASSERT_TRUE(test::spinUntil([&] { return filesGone.size() == 2; }));
  EXPECT_TRUE(files(store->transcriptsDirectory(), "*.json").isEmpty());
  EXPECT_TRUE(files(store->audioDirectory(), "*.wav").isEmpty());
  EXPECT_TRUE(store->cachedSessions.get().empty());
}

TEST_F(LibraryWiringTest, TourRunsOnTheStateAndReportsThroughAnalytics) {
  f.settings.setBool(kShowMenuBarTipKey, true);
  QWidget window;
  window.resize(1080, 760);
  auto* counter = new WiringEscapeCounter;
  counter->setParent(&window);
  WelcomeTourOverlay* overlay = wiring->attachWelcomeTour(&window);
  window.show();
  f.clock.advance(kTourStartDelayMs);
  ASSERT_TRUE(state->showWelcomeTour());
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->titleText(), "Hold Ctrl+Space to dictate, anywhere");
  QTest::keyClick(counter, Qt::Key_Escape);
  EXPECT_EQ(counter->escapes, 0);

  EXPECT_FALSE(overlay->button()->isEnabled());
  state->setRecordingState(RecordingState::recording());
  EXPECT_TRUE(overlay->button()->isEnabled());
  EXPECT_TRUE(overlay->keyDemo()->caps().front()->isPressed());
  overlay->button()->click();
  // The desktop's own recording shortcut, not the other platform's Control+R.
  EXPECT_EQ(overlay->titleText(), "Press Ctrl+Alt+Shift+M for longer recordings");
  state->setIsContinuousRecording(true);
  overlay->button()->click();
  overlay->button()->click();
  EXPECT_FALSE(state->showWelcomeTour());
  f.clock.advance(250);
  EXPECT_FALSE(overlay->isVisible());
  QTest::keyClick(counter, Qt::Key_Escape);
  EXPECT_EQ(counter->escapes, 1);

  QStringList names;
  for (const auto& e : f.analytics.events)
    if (e.name.startsWith("welcome_tour")) {
      names << e.name + ":" + e.properties.value("step_name").toString();
      EXPECT_EQ(e.properties.value("app_version"), "1.0") << "with the base properties";
    }
  EXPECT_EQ(names, (QStringList{"welcome_tour_shown:", "welcome_tour_step_viewed:fn_dictation",
                                "welcome_tour_step_viewed:ctrl_r_continuous", "welcome_tour_step_viewed:menu_bar",
                                "welcome_tour_completed:"}));
}
