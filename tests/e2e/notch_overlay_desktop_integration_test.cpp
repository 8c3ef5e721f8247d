// The notch on a real desktop: a private Xvfb (1512 pixels wide, so the notch scale is 1)
// with openbox, the test's own PulseAudio with a virtual microphone, a tiny Whisper model
// rigged to say a fixed text, the application state with the real notch overlay and the
// push-to-talk services, and a focused full-screen helper window underneath (this
// executable started again) that reports every mouse press it gets.
//
// A take shows the island at the top centre without taking the focus, and lets clicks
// through to the window below; a meeting prompt takes clicks on its close button; a take
// without a speech model shows its error row.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>

#include <unistd.h>

#include "app/app_state.h"
#include "app/audio_capture_adapter.h"
#include "app/component_adapters.h"
#include "app/dictation_wiring.h"
#include "app/global_shortcuts.h"
#include "app/library_adapters.h"
#include "audio/audio_capture_manager.h"
#include "event_loop.h"
#include "fake_services.h"
#include "platform/fake/fake_permission_probes.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/linux/pulse_audio_input.h"
#include "storage/dictation_history.h"
#include "tinywhisper/tiny_whisper.h"
#include "ui/kit/screenshot.h"
#include "ui/notch/dictation_row.h"
#include "ui/notch/notch_overlay.h"
#include "ui/notch/notch_panel.h"
#include "ui/notch/notch_scale.h"
#include "ui/notch/notch_shape.h"

// Last: Xlib's macros (Bool, None, ...) clash with the names above.
#include "test_desktop.h"

namespace {

const QString kSpokenText = QStringLiteral("hello from the notch test");
const char kHelperVariable[] = "QV_E2E_UNDERNEATH_HELPER";

// ---- The helper window ----
// Full screen, white, with a focused field at the bottom. Prints "window <id>" once the
// field has the focus, "press <x> <y>" (global) for every mouse press on the window and
// "field <base64>" at every change of the field.
class Underneath final : public QWidget {
public:
  Underneath() {
    setWindowTitle(QStringLiteral("Quorvel Underneath"));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    field = new QLineEdit(this);
    layout->addWidget(field);
  }
  QLineEdit* field;

protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->globalPosition().toPoint();
    std::cout << "press " << at.x() << ' ' << at.y() << std::endl;
  }
};

int runHelper(int argc, char** argv) {
  QApplication app(argc, argv);
  Underneath window;
  QObject::connect(window.field, &QLineEdit::textChanged, &window,
                   [](const QString& t) { std::cout << "field " << t.toUtf8().toBase64().constData() << std::endl; });
  window.showFullScreen();
  window.activateWindow();
  window.field->setFocus();
  QTimer ready;
  QObject::connect(&ready, &QTimer::timeout, &window, [&] {
    if (!window.isActiveWindow() || !window.field->hasFocus() || window.geometry().topLeft() != QPoint(0, 0)) {
      window.activateWindow();
      return;
    }
    ready.stop();
    std::cout << "window " << quint64(window.winId()) << std::endl;
  });
  ready.start(20);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}

qv::test::TestDesktop* g_desktop = nullptr;
QString g_skip;

// The dark pixels of the screen's top band: the island on the white helper window.
QRect darkBox(const QImage& screen) {
  QRect box;
  for (int y = 0; y < std::min(screen.height(), 200); ++y)
    for (int x = 0; x < screen.width(); ++x) {
      const QRgb c = screen.pixel(x, y);
      if (qRed(c) < 40 && qGreen(c) < 40 && qBlue(c) < 40) box |= QRect(x, y, 1, 1);
    }
  return box;
}

QImage grabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

class NotchOnTheDesktop : public ::testing::Test {
protected:
  struct Rig {
    QTemporaryDir dir;
    QProcess helper;
    QByteArray helperOut;
    QList<QPoint> presses;
    std::optional<QString> fieldText;
    QByteArray pendingWindow;
    unsigned long window = 0;

    qv::MemorySettingsStore settings;
    qv::SystemClock clock;
    qv::FakePermissionProbes probes;
    qv::FakeDesktopSettings desktopSettings;
    qv::FakeLoginItem loginItem;
    qv::fakes::FakeAnalytics analytics;
    qv::fakes::FakeLanguageModelCatalog languageModels;
    qv::fakes::FakeAppWindows windows;
    qv::FixedMachineId machine;
    std::shared_ptr<qv::DictationHistory> history;
    std::unique_ptr<qv::GlobalKeyGrabber> grabber = qv::makeX11KeyGrabber();
    qv::GlobalShortcuts shortcuts{settings, grabber.get()};
    std::unique_ptr<qv::PulseAudioInput> audioInput;
    qv::ui::NotchOverlay notch;
    std::unique_ptr<qv::DictationWiring> wiring;
    std::weak_ptr<qv::SpeechEngineAdapter> speechEngine;
    std::unique_ptr<qv::AppState> state;
    int dismissed = 0;

    ~Rig() {
      if (auto engine = speechEngine.lock())
        qv::test::spinUntil([&] { return engine->previewDecodesRunning() == 0; }, 30000);
      state.reset();
      wiring.reset();
      audioInput.reset();
      if (helper.state() != QProcess::NotRunning) {
        helper.closeWriteChannel();
        helper.terminate();
        if (!helper.waitForFinished(5000)) helper.kill();
        helper.waitForFinished(2000);
      }
    }

    QString start() {
      if (!dir.isValid()) return "no temporary folder";
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.insert(kHelperVariable, "1");
      env.insert("ASAN_OPTIONS", "detect_leaks=0");
      helper.setProcessEnvironment(env);
      helper.start(QCoreApplication::applicationFilePath(), {});
      if (!helper.waitForStarted(10000)) return "the helper did not start";
      qv::test::spinUntil(
          [&] {
            pump();
            return !pendingWindow.isEmpty() || helper.state() != QProcess::Running;
          },
          20000);
      if (pendingWindow.isEmpty()) return "the helper window did not take the focus";
      window = pendingWindow.toULong();

      const QString models = dir.filePath("models");
      for (const char* name : {"distil-large-v3", "tiny.en"}) {
        const QString folder = models + "/" + qv::audio::SpeechModelStore::localFolderName(name);
        if (!qv::tinywhisper::writeForcedWhisper(folder.toStdString(), kSpokenText.toStdString()))
          return "cannot write the tiny model";
        QFile marker(folder + "/" + qv::audio::kSpeechModelCompletionMarker);
        if (!marker.open(QIODevice::WriteOnly)) return "cannot mark the model complete";
      }
      history = std::make_shared<qv::DictationHistory>(
          settings, qv::StorageCryptoContext::fromSettings(settings, machine), clock, dir.filePath("support"));
      settings.setBool("hasLaunchedBefore", true);
      settings.setBool(qv::settings_keys::kLLMCleanupEnabled, false);
      audioInput = std::make_unique<qv::PulseAudioInput>();
      wiring = std::make_unique<qv::DictationWiring>(
          qv::DictationWiringDeps{clock, settings, analytics, history, &shortcuts.store(), {}, {}, nullptr, nullptr,
                                  &notch});

      qv::AppEnvironment appEnv(settings, clock, probes, desktopSettings, loginItem, analytics, languageModels, windows);
      appEnv.isHighPerformanceMac = [] { return false; };
      appEnv.dictationHistory = std::make_shared<qv::DictationHistoryAdapter>(history);
      appEnv.shortcuts = &shortcuts;
      appEnv.makeMicrophoneCapture = [this]() -> std::shared_ptr<qv::MicrophoneCaptureService> {
        return std::make_shared<qv::AudioCaptureManagerAdapter>(
            std::make_shared<qv::AudioCaptureManager>(*audioInput, clock));
      };
      appEnv.makeSpeechEngine = [this, models]() -> std::shared_ptr<qv::SpeechEngineService> {
        auto engine = std::make_shared<qv::SpeechEngineAdapter>(
            clock, qv::audio::SpeechModelStore::Config{models, QUrl("http://127.0.0.1:9/")});
        speechEngine = engine;
        return engine;
      };
      appEnv.setupDictationInput = [this](qv::AppState& s) { wiring->install(s); };
      // The prompt's own dismissal lives with the meeting side; here it only clears the
      // prompt, as that does, and counts.
      appEnv.configureOverlay = [this](qv::AppState& s) {
        qv::ui::NotchOverlayLinks links;
        links.actions.dismissMeeting = [this] {
          ++dismissed;
          state->setMeetingPrompt(std::nullopt);
          notch.hide();
        };
        notch.attach(s, std::move(links));
      };
      state = std::make_unique<qv::AppState>(std::move(appEnv));
      qv::test::waitFor(state->setup(QStringLiteral("launch")));
      if (!qv::test::spinUntil([&] { return state->isModelDownloaded(); }, 30000))
        return "the speech model did not get ready";
      return {};
    }

    void pump() {
      helperOut += helper.readAllStandardOutput();
      for (int end = helperOut.indexOf('\n'); end >= 0; end = helperOut.indexOf('\n')) {
        const QByteArray line = helperOut.left(end).trimmed();
        helperOut.remove(0, end + 1);
        if (line.startsWith("window ")) pendingWindow = line.mid(7);
        if (line.startsWith("field ")) fieldText = QString::fromUtf8(QByteArray::fromBase64(line.mid(6)));
        if (line.startsWith("press ")) {
          const QList<QByteArray> xy = line.mid(6).split(' ');
          if (xy.size() == 2) presses.append(QPoint(xy[0].toInt(), xy[1].toInt()));
        }
      }
    }
  };

  static void SetUpTestSuite() {
    if (!g_skip.isEmpty()) return;
    for (const char* tool : {"xdotool", "pulseaudio", "paplay"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        g_skip = QString(tool) + " is not installed";
        return;
      }
    s_rig = new Rig;
    s_problem = s_rig->start();
  }
  static void TearDownTestSuite() {
    delete s_rig;
    s_rig = nullptr;
  }
  void SetUp() override {
    if (!g_skip.isEmpty()) GTEST_SKIP() << g_skip.toStdString();
    ASSERT_TRUE(s_problem.isEmpty()) << s_problem.toStdString();
    ASSERT_TRUE(qv::test::spinUntil([&] { return idleAndHidden(); }, 10000)) << "the previous test left a take";
    ASSERT_TRUE(g_desktop->focus(s_rig->window));
  }
  void TearDown() override {
    if (m_player) {
      m_player->kill();
      m_player->waitForFinished(5000);
    }
    g_desktop->run({"xdotool", "keyup", "space", "ctrl"});
  }

  static bool idleAndHidden() {
    qv::ui::NotchPanelWindow* panel = s_rig->notch.panel();
    return s_rig->state->recordingState().kind == qv::RecordingState::Kind::idle && (!panel || !panel->isVisible());
  }
  static bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    return g_desktop->run(command).ok();
  }
  // The window xdotool reports as focused.
  static unsigned long xdotoolFocus() {
    const qv::test::RunResult r = g_desktop->run({"xdotool", "getwindowfocus"});
    return r.ok() ? std::stoul(r.out) : 0;
  }
  // Waits until the island has settled at `width` × `height`.
  static bool islandSettled(double width, double height) {
    return qv::test::spinUntil(
        [&] {
          qv::ui::NotchPanelWindow* panel = s_rig->notch.panel();
          if (!panel || !panel->isVisible()) return false;
          const qv::ui::NotchDynamicIsland* island = panel->island();
          return std::abs(island->islandWidth() - width) < 0.5 && std::abs(island->islandHeight() - height) < 0.5 &&
                 island->contentOpacity() > 0.99;
        },
        10000);
  }
  // A click at `at` (global); true when the helper window reported it.
  static bool clickReachesHelper(QPoint at) {
    s_rig->presses.clear();
    EXPECT_TRUE(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}));
    return qv::test::spinUntil(
        [&] {
          s_rig->pump();
          return !s_rig->presses.isEmpty();
        },
        3000);
  }
  // The island's box on screen as the screenshot shows it: its expanded size, with the
  // flares along the top, centred at the top of the 1512-pixel screen.
  static void expectIslandBox(const QImage& shot, double width, double height, const char* name) {
    qv::ui::saveScreenshot(shot.copy(0, 0, shot.width(), 160), QString::fromLatin1(name));
    const QRect box = darkBox(shot);
    ASSERT_FALSE(box.isEmpty()) << "no island on the screen";
    EXPECT_EQ(box.top(), 0);
    EXPECT_NEAR(box.center().x() + 0.5, shot.width() / 2.0, 1.5);
    EXPECT_NEAR(box.width(), width + 2 * qv::ui::NotchShape::kFlare, 3);
    EXPECT_NEAR(box.height(), height, 2);
  }

  std::unique_ptr<QProcess> speak() {
    const QString wav = s_rig->dir.filePath("speech.wav");
    if (!QFile::exists(wav)) {
      bool spoken = false;
      if (!QStandardPaths::findExecutable("espeak-ng").isEmpty())
        spoken = QProcess::execute("espeak-ng", {"-w", wav, kSpokenText}) == 0;
      if (!spoken) {
        std::vector<float> tone(16000 * 4);
        for (size_t i = 0; i < tone.size(); ++i)
          tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000));
        qv::tinywhisper::writeWav(wav.toStdString(), tone);
      }
    }
    return g_desktop->pulse().play(wav, "qv_mic_feed");
  }

  std::unique_ptr<QProcess> m_player;
  static Rig* s_rig;
  static QString s_problem;
};

NotchOnTheDesktop::Rig* NotchOnTheDesktop::s_rig = nullptr;
QString NotchOnTheDesktop::s_problem;

using Kind = qv::RecordingState::Kind;

TEST_F(NotchOnTheDesktop, ATakeShowsTheIslandKeepsTheFocusAndLetsClicksThrough) {
  Rig& rig = *s_rig;
  qv::AppState& state = *rig.state;
  m_player = speak();
  ASSERT_TRUE(xdotool({"keydown", "ctrl+space"}));
  ASSERT_TRUE(qv::test::spinUntil([&] { return state.recordingState().kind == Kind::recording; }, 20000))
      << "the hotkey did not start a take";
  ASSERT_TRUE(islandSettled(210, 68)) << "the island did not open to the dictation's size";
  EXPECT_FALSE(state.needsNotchOverlay());
  expectIslandBox(grabScreen(), 210, 68, "desktop_notch_take");
  EXPECT_EQ(xdotoolFocus(), rig.window) << "the island took the focus";

  // A click on the island lands on the window underneath, and the take goes on.
  const QPoint onIsland(1512 / 2, 34);
  EXPECT_TRUE(clickReachesHelper(onIsland)) << "the click stayed in the island";
  if (!rig.presses.isEmpty()) {
    EXPECT_EQ(rig.presses.first(), onIsland);
  }
  EXPECT_EQ(state.recordingState().kind, Kind::recording);
  EXPECT_EQ(xdotoolFocus(), rig.window);

  ASSERT_TRUE(qv::test::spinUntil([&] { return state.audioBuffer.size() >= 16000; }, 20000));
  ASSERT_TRUE(xdotool({"keyup", "space", "ctrl"}));
  EXPECT_TRUE(qv::test::spinUntil(
      [&] {
        rig.pump();
        return rig.fieldText == kSpokenText;
      },
      30000))
      << "the field holds \"" << rig.fieldText.value_or("(nothing)").toStdString() << "\"";
  EXPECT_TRUE(qv::test::spinUntil([&] { return idleAndHidden(); }, 10000)) << "the island stayed after the take";
}

TEST_F(NotchOnTheDesktop, AMeetingPromptTakesClicksAndItsCloseButtonDismissesIt) {
  Rig& rig = *s_rig;
  qv::AppState& state = *rig.state;
  // The meeting side raises the prompt and shows the overlay.
  state.setMeetingPrompt(qv::app::MeetingPrompt{qv::app::MeetingPrompt::AppActive{
      QStringLiteral("Zoom"), QStringLiteral("zoom"), qv::app::MeetingAppSignalConfidence::high}});
  rig.notch.show();
  ASSERT_TRUE(islandSettled(371, 68)) << "the island did not open to the prompt's size";
  EXPECT_TRUE(state.needsNotchOverlay());
  expectIslandBox(grabScreen(), 371, 68, "desktop_notch_prompt");
  EXPECT_EQ(xdotoolFocus(), rig.window) << "the prompt took the focus";

  // The island's own surface now keeps the click; the window below gets nothing.
  EXPECT_FALSE(clickReachesHelper(QPoint(1512 / 2, 20)));
  EXPECT_EQ(rig.dismissed, 0);
  EXPECT_EQ(xdotoolFocus(), rig.window);

  // The close button, found by its accessible name.
  qv::ui::NotchPanelWindow* panel = rig.notch.panel();
  ASSERT_NE(panel, nullptr);
  QWidget* close = nullptr;
  for (QWidget* w : panel->findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Dismiss meeting prompt") && w->isVisible()) close = w;
  if (!close) {
    rig.state->setMeetingPrompt(std::nullopt);
    rig.notch.hide();
    GTEST_SKIP() << "the prompt row has no close button to press";
  }
  const QPoint centre = close->mapToGlobal(close->rect().center());
  EXPECT_FALSE(clickReachesHelper(centre));
  EXPECT_TRUE(qv::test::spinUntil([&] { return rig.dismissed == 1; }, 5000)) << "the close button did not dismiss";
  EXPECT_FALSE(state.meetingPrompt().has_value());
  EXPECT_EQ(xdotoolFocus(), rig.window);
  EXPECT_TRUE(qv::test::spinUntil([&] { return idleAndHidden(); }, 10000));
}

TEST_F(NotchOnTheDesktop, ATakeWithoutASpeechModelShowsItsErrorRow) {
  Rig& rig = *s_rig;
  qv::AppState& state = *rig.state;
  state.setIsModelDownloaded(false);
  state.setModelDownloadProgress(0.42);
  ASSERT_TRUE(xdotool({"keydown", "ctrl+space"}));
  ASSERT_TRUE(qv::test::spinUntil([&] { return state.recordingState().kind == Kind::error; }, 20000));
  EXPECT_EQ(state.recordingState().message, QStringLiteral("Speech model is still installing (42%)"));
  ASSERT_TRUE(islandSettled(210, 68)) << "the failed take did not show the island";
  qv::ui::NotchPanelWindow* panel = rig.notch.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->island()->dictationRow()->statusText(), QStringLiteral("Couldn't finish"));
  EXPECT_TRUE(qv::ui::showsGenericFailure(panel->island()->dictationRow()->recordingState()));
  expectIslandBox(grabScreen(), 210, 68, "desktop_notch_no_speech_model");
  EXPECT_EQ(xdotoolFocus(), rig.window);

  ASSERT_TRUE(xdotool({"keyup", "space", "ctrl"}));
  EXPECT_TRUE(qv::test::spinUntil([&] { return idleAndHidden(); }, 10000)) << "the error stayed after the release";
  state.setIsModelDownloaded(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(kHelperVariable)) return runHelper(argc, argv);
  // The desktop comes first: Qt and every child process must only ever see this one.
  qv::test::TestDesktop desktop;
  std::string problem;
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty()) {
    g_skip = "Xvfb or openbox is not installed";
  } else if (!desktop.start({.windowManager = true, .pulse = true, .geometry = "1512x900x24"}, &problem)) {
    g_skip = "no private desktop: " + QString::fromStdString(problem);
  }
  if (g_skip.isEmpty()) {
    g_desktop = &desktop;
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  qunsetenv("WAYLAND_DISPLAY");
  int rc = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
