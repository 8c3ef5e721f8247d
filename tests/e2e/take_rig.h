#pragma once
// What the end-to-end tests of push-to-talk share: tiny Whisper models rigged to say a
// fixed text, a recording of that text to play into the virtual microphone, and the
// application state with the real neighbours of a take (the PulseAudio microphone, X11
// keys and shortcuts, the dictation services) on fakes for the rest.
//
// REQUIRES: a display and PULSE_SERVER set before prepare(); include before test_desktop.h.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "app/app_state.h"
#include "app/audio_capture_adapter.h"
#include "app/component_adapters.h"
#include "app/dictation_wiring.h"
#include "app/global_shortcuts.h"
#include "app/library_adapters.h"
#include "audio/audio_capture_manager.h"
#include "audio/speech_model_store.h"
#include "event_loop.h"
#include "fake_services.h"
#include "platform/fake/fake_permission_probes.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/linux/pulse_audio_input.h"
#include "storage/dictation_history.h"
#include "storage/storage_crypto.h"
#include "tinywhisper/tiny_whisper.h"

namespace qv::test {

// Writes `wav` with `text` spoken by espeak-ng, or, where it is missing, `seconds` of a
// 440 Hz tone (which the rigged models transcribe all the same).
inline void writeSpokenText(const QString& wav, const QString& text, double seconds) {
  if (QFile::exists(wav)) return;
  if (!QStandardPaths::findExecutable("espeak-ng").isEmpty() && QProcess::execute("espeak-ng", {"-w", wav, text}) == 0)
    return;
  std::vector<float> tone(size_t(16000 * (seconds + 2)));
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000));
  tinywhisper::writeWav(wav.toStdString(), tone);
}

// Members are destroyed bottom-up; a test's own rig derives from it and calls endState()
// first in its destructor.
struct TakeRig {
  QTemporaryDir dir;
  MemorySettingsStore settings;
  SystemClock clock;
  FakePermissionProbes probes;
  FakeDesktopSettings desktopSettings;
  FakeLoginItem loginItem;
  fakes::FakeAnalytics analytics;
  fakes::FakeLanguageModelCatalog languageModels;
  fakes::FakeAppWindows windows;
  FixedMachineId machine;
  std::shared_ptr<DictationHistory> history;
  std::unique_ptr<GlobalKeyGrabber> grabber = makeX11KeyGrabber();
  GlobalShortcuts shortcuts{settings, grabber.get()};
  std::unique_ptr<PulseAudioInput> audioInput;
  std::unique_ptr<DictationWiring> wiring;
  std::weak_ptr<SpeechEngineAdapter> speechEngine;
  std::unique_ptr<AppState> state;

  ~TakeRig() { endState(); }

  // Installs the final and preview models rigged to say `spokenText` and makes the take's
  // services (its notch in `overlay`, when given); empty on success.
  QString prepare(const QString& spokenText, QString displayName = {}, QStringList dataDirs = {},
                  RecordingOverlay* overlay = nullptr) {
    if (!dir.isValid()) return "no temporary folder";
    for (const char* name : {"distil-large-v3", "tiny.en"}) {
      const QString folder = modelsFolder() + "/" + audio::SpeechModelStore::localFolderName(name);
      if (!tinywhisper::writeForcedWhisper(folder.toStdString(), spokenText.toStdString()))
        return "cannot write the tiny model";
      QFile marker(folder + "/" + audio::kSpeechModelCompletionMarker);
      if (!marker.open(QIODevice::WriteOnly)) return "cannot mark the model complete";
    }
    history = std::make_shared<DictationHistory>(settings, StorageCryptoContext::fromSettings(settings, machine), clock,
                                                 dir.filePath("support"));
    settings.setBool("hasLaunchedBefore", true);
    settings.setBool(settings_keys::kLLMCleanupEnabled, false);
    audioInput = std::make_unique<PulseAudioInput>();
    wiring = std::make_unique<DictationWiring>(DictationWiringDeps{clock, settings, analytics, history,
                                                                   &shortcuts.store(), std::move(displayName),
                                                                   std::move(dataDirs), nullptr, nullptr, overlay});
    return {};
  }
  QString modelsFolder() const { return dir.filePath("models"); }

  // The state's environment with the take's neighbours; the caller may add to it.
  AppEnvironment environment() {
    AppEnvironment env(settings, clock, probes, desktopSettings, loginItem, analytics, languageModels, windows);
    env.isHighPerformanceMac = [] { return false; };
    env.dictationHistory = std::make_shared<DictationHistoryAdapter>(history);
    env.shortcuts = &shortcuts;
    env.makeMicrophoneCapture = [this]() -> std::shared_ptr<MicrophoneCaptureService> {
      return std::make_shared<AudioCaptureManagerAdapter>(std::make_shared<AudioCaptureManager>(*audioInput, clock));
    };
    env.makeSpeechEngine = [this]() -> std::shared_ptr<SpeechEngineService> {
      auto engine = std::make_shared<SpeechEngineAdapter>(
          clock, audio::SpeechModelStore::Config{modelsFolder(), QUrl("http://127.0.0.1:9/")});
      speechEngine = engine;
      return engine;
    };
    env.setupDictationInput = [this](AppState& s) { wiring->install(s); };
    return env;
  }

  // Makes the state, runs its launch set-up and waits for the speech model; empty on success.
  QString startState(AppEnvironment env) {
    state = std::make_unique<AppState>(std::move(env));
    test::waitFor(state->setup(QStringLiteral("launch")));
    if (!test::spinUntil([&] { return state->isModelDownloaded(); }, 30000)) return "the speech model did not get ready";
    return {};
  }

  // Ends a helper process of the test (a window of its own), politely first.
  static void endHelper(QProcess& helper) {
    if (helper.state() == QProcess::NotRunning) return;
    helper.closeWriteChannel();
    helper.terminate();
    if (!helper.waitForFinished(5000)) helper.kill();
    helper.waitForFinished(2000);
  }

  void endState() {
    // Queued preview decodes would be dropped with the engine, their callers left waiting.
    if (auto engine = speechEngine.lock()) test::spinUntil([&] { return engine->previewDecodesRunning() == 0; }, 30000);
    state.reset();
    wiring.reset();
    audioInput.reset();
  }
};

}  // namespace qv::test
