// Speech-model set-up: the engine, the launch warm-up, the full set-up with its progress
// and stall reports, the reload and the lazy load of the final model.

#include "app/app_state.h"
#include "app/model_analytics.h"
#include "base/app_log.h"

namespace qv {
namespace {

// Shared by one run's progress handler and its stall watchdog; main thread only.
struct DownloadTrackers {
  QString model;
  int lastReportedTenth = -1;
  std::int64_t lastProgressMs = 0;
  double lastFraction = 0;
  bool stallReported = false;
};

constexpr std::int64_t kStallCheckMs = 5000;
constexpr std::int64_t kStallAfterSec = 30;

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

QCoro::Task<void> stallWatchdog(QPointer<AppState> self, std::shared_ptr<DownloadTrackers> trackers,
                                CancellationToken token) {
  Clock& clock = self->clock();
  while (!token.isCancelled()) {
    auto sleep = sleepFor(clock, kStallCheckMs, token);
    co_await sleep;  // throws when cancelled, which ends the watchdog
    if (!self || trackers->stallReported) continue;
    const std::int64_t seconds = (clock.monotonicMs() - trackers->lastProgressMs) / 1000;
    if (seconds > kStallAfterSec && trackers->lastFraction < 1) {
      trackModelDownloadStalled(self->analytics(), trackers->model, seconds, trackers->lastFraction);
      trackers->stallReported = true;
    }
  }
}

}  // namespace

QString AppState::speechSetupStatusText() const {
  using K = SpeechSetupState::Kind;
  switch (m_speechSetup.kind) {
    case K::idle:
      return QStringLiteral("Speech setup has not started yet");
    case K::downloading: {
      const int p = int(m_modelDownloadProgress * 100);  // truncates toward zero
      if (p < 1) return QStringLiteral("Downloading speech model");
      return QStringLiteral("Downloading speech model (%1%)").arg(p);
    }
    case K::preparing:
      return QStringLiteral("Preparing speech model");
    case K::ready:
      return QStringLiteral("Speech model is ready");
    case K::failed:
      return QStringLiteral("Speech setup failed: ") + m_speechSetup.message;
  }
  return {};
}

QCoro::Task<void> AppState::prepareSpeechEngine() {
  if (!transcriptionEngine && m_env.makeSpeechEngine) transcriptionEngine = m_env.makeSpeechEngine();
  installPreviewHandler();
  if (transcriptionEngine && transcriptionEngine->isFinalModelLoaded()) {
    setSpeechSetup(SpeechSetupState::ready());
    appLog(QStringLiteral("Whisper model ready"));
  } else if (m_isModelDownloaded) {
    setSpeechSetup(SpeechSetupState::ready());
  }
  co_return;
}

void AppState::startSetupTask(TaskSlot& slot, std::function<QCoro::Task<void>(AppState&, CancellationToken)> run) {
  QPointer<AppState> self(this);
  slot.start([self, run = std::move(run)](CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    auto task = run(*self, token);
    co_await task;
    if (self) postTo(self, [self] { Q_EMIT self->setupTaskEnded(); });
  });
}

QCoro::Task<std::optional<bool>> AppState::prepareAndCheckSpeechModel(QString model, CancellationToken token) {
  QPointer<AppState> self(this);
  auto prepare = prepareSpeechEngine();
  co_await prepare;
  if (!self || token.isCancelled()) co_return std::nullopt;
  std::shared_ptr<SpeechEngineService> engine = transcriptionEngine;
  if (!engine) {
    setSpeechSetup(SpeechSetupState::failed(QStringLiteral("Speech engine not initialized")));
    co_return std::nullopt;
  }
  auto cachedTask = engine->isModelCached(model);
  const bool cached = co_await cachedTask;
  if (!self || token.isCancelled()) co_return std::nullopt;
  co_return cached;
}

void AppState::startSpeechWarmup() {
  startSetupTask(speechSetupTask, [](AppState& s, CancellationToken token) { return s.runSpeechEngineSetup(token); });
}

QCoro::Task<void> AppState::runSpeechEngineSetup(CancellationToken token) {
  QPointer<AppState> self(this);
  auto check = prepareAndCheckSpeechModel(m_selectedModel, token);
  const std::optional<bool> cached = co_await check;
  // Not installed: the download waits for the first take, meeting or retry.
  if (!self || !cached || !*cached) co_return;
  std::shared_ptr<SpeechEngineService> engine = transcriptionEngine;
  try {
    // A load already running in the engine is awaited, never taken as done.
    auto load = engine->loadPreviewModel();
    co_await load;
    appLog(QStringLiteral("Preview model (tiny.en) loaded — distil deferred"));
  } catch (const std::exception& e) {
    if (!self || token.isCancelled()) co_return;
    appLog(QStringLiteral("Preview model load failed: ") + errorText(e));
    setSpeechSetup(SpeechSetupState::failed(QStringLiteral("Preview model failed to load")));
    co_return;
  }
  if (!self || token.isCancelled()) co_return;
  setSpeechSetup(SpeechSetupState::ready());
  setModelDownloadProgress(1);
  appLog(QStringLiteral("Preview model (tiny.en) loaded. Distil cached on disk (lazy)."));
}

void AppState::startSpeechSetup(bool force) {
  if (force) {
    speechSetupTask.cancel();
    if (m_speechSetup.kind == SpeechSetupState::Kind::failed) setSpeechSetup(SpeechSetupState::idle());
    setModelDownloadProgress(0);
  }
  if (m_speechSetup.kind == SpeechSetupState::Kind::ready) {
    startFastAISetup(false, false);
    return;
  }
  if (speechSetupTask.isRunning()) return;
  startSetupTask(speechSetupTask, [](AppState& s, CancellationToken token) { return s.runSpeechModelSetup(token); });
}

QCoro::Task<void> AppState::runSpeechModelSetup(CancellationToken token) {
  QPointer<AppState> self(this);
  const QString model = m_selectedModel;
  auto check = prepareAndCheckSpeechModel(model, token);
  const std::optional<bool> installed = co_await check;
  if (!self || !installed) co_return;
  const bool cached = *installed;
  std::shared_ptr<SpeechEngineService> engine = transcriptionEngine;
  const std::int64_t startMs = clock().monotonicMs();
  if (cached) {
    setSpeechSetup(SpeechSetupState::preparing());
    setModelDownloadProgress(1);
  } else {
    setSpeechSetup(SpeechSetupState::downloading());
    setModelDownloadProgress(0);
    analytics().capture(QStringLiteral("model_selected"), {{QStringLiteral("model"), model}});
    trackModelDownloadStarted(analytics(), model);
  }

  auto trackers = std::make_shared<DownloadTrackers>();
  trackers->model = model;
  trackers->lastProgressMs = startMs;
  const CancellationToken watchdogToken = token.child();
  detach(stallWatchdog(self, trackers, watchdogToken));

  // The engine calls both handlers from its own threads; each hops to the main thread.
  auto onPreparing = [self, token] {
    postTo(nullptr, [self, token] {
      if (!self || token.isCancelled()) return;
      self->setModelDownloadProgress(1);
      self->setSpeechSetup(SpeechSetupState::preparing());
    });
  };
  auto onProgress = [self, token, trackers](double f) {
    postTo(nullptr, [self, token, trackers, f] {
      if (!self || token.isCancelled()) return;
      self->setModelDownloadProgress(f);
      if (f < 1) self->setSpeechSetup(SpeechSetupState::downloading());
      if (f > trackers->lastFraction) {
        trackers->lastFraction = f;
        trackers->lastProgressMs = self->clock().monotonicMs();
        trackers->stallReported = false;
      }
      const int tenth = int(f * 10);
      if (tenth > trackers->lastReportedTenth) {
        trackers->lastReportedTenth = tenth;
        trackModelDownloadProgress(self->analytics(), trackers->model, std::nullopt, f);
      }
    });
  };

  std::optional<QString> failure;
  try {
    auto load = engine->loadWhisperModel(model, onPreparing, onProgress);
    co_await load;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  watchdogToken.cancel();
  if (!self || token.isCancelled()) co_return;
  if (failure) {
    setSpeechSetup(SpeechSetupState::failed(*failure));
    appLog(QStringLiteral("Speech setup failed: ") + *failure);
    if (!cached) trackModelDownloadFailed(analytics(), model, *failure);
    co_return;
  }
  setSpeechSetup(SpeechSetupState::ready());
  appLog(QStringLiteral("Speech setup ready"));
  startPreviewPrewarm();
  if (!cached) trackModelDownloadCompleted(analytics(), model, double(clock().monotonicMs() - startMs) / 1000.0);
  startFastAISetup(false, false);
}

void AppState::startPreviewPrewarm() {
  std::weak_ptr<SpeechEngineService> weak = transcriptionEngine;
  detach([](std::weak_ptr<SpeechEngineService> weakEngine) -> QCoro::Task<void> {
    std::shared_ptr<SpeechEngineService> engine = weakEngine.lock();
    if (!engine) co_return;
    try {
      auto load = engine->loadPreviewModel();
      co_await load;
      appLog(QStringLiteral("Preview model (tiny.en) loaded — distil deferred"));
    } catch (const std::exception& e) {
      appLog(QStringLiteral("Preview pre-warm failed (non-fatal): ") + errorText(e));
      co_return;
    }
    appLog(QStringLiteral("Preview model (tiny.en) pre-warmed (background)"));
  }(weak));
}

QCoro::Task<void> AppState::reloadSpeechModel() {
  QPointer<AppState> self(this);
  startSpeechSetup(true);
  auto wait = waitForSlot(speechSetupTask);
  co_await wait;
  if (!self) co_return;
  if (m_speechSetup.kind == SpeechSetupState::Kind::failed) {
    setRecordingState(RecordingState::error(QStringLiteral("Failed to load model: ") + m_speechSetup.message));
  }
}

void AppState::startDistilLoadIfNeeded() {
  if (m_distilLoadTask.isPresent() && !m_distilLoadTask.isCancelled()) return;
  CancellationToken token;
  const TaskHandle handle(token);
  setDistilLoadTask(handle);
  detach([](QPointer<AppState> self, TaskHandle handle) -> QCoro::Task<void> {
    if (!self) co_return;
    std::shared_ptr<SpeechEngineService> engine = self->transcriptionEngine;
    if (engine && engine->isPreviewModelLoaded() && !engine->isFinalModelLoaded()) {
      const QString model = self->selectedModel();
      try {
        auto load = engine->loadDistilModel(model);
        co_await load;
        appLog(QStringLiteral("Distil loaded on-demand for recording"));
      } catch (const std::exception& e) {
        appLog(QStringLiteral("Distil lazy load failed: ") + errorText(e));
      }
    }
    // Only this run's handle is cleared; a newer one stays.
    if (self && self->distilLoadTask() == handle) self->setDistilLoadTask(TaskHandle());
  }(QPointer<AppState>(this), handle));
}

}  // namespace qv
