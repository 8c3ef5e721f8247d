// Language-model set-up: the fast cleanup model and the smart tools, both loaded into
// the one engine.

#include "app/app_state.h"
#include "app/model_analytics.h"
#include "base/app_log.h"

namespace qv {
namespace {
QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

QString AppState::aiSetupStatusText() const {
  using K = AISetupState::Kind;
  switch (m_aiSetup.kind) {
    case K::idle:
      return QStringLiteral("AI tools will install when needed");
    case K::queued:
      return QStringLiteral("AI features are queued to install");
    case K::cachedFast:
      return QStringLiteral("Text cleanup ready (on standby)");
    case K::downloadingFast: {
      const int p = int(m_llmModelDownloadProgress * 100);
      if (p < 1) return QStringLiteral("Installing text cleanup");
      return QStringLiteral("Installing text cleanup (%1%)").arg(p);
    }
    case K::readyFast:
      return QStringLiteral("Text cleanup is ready. Smart tools install on first use.");
    case K::downloadingSmart:
      return QStringLiteral("Installing smart tools");
    case K::readyAll:
      return QStringLiteral("All AI tools are ready");
    case K::failed:
      return QStringLiteral("AI setup failed: ") + m_aiSetup.message;
  }
  return {};
}

void AppState::startFastAISetup(bool force, bool evenBeforeSpeech) {
  if (!m_isLLMEnabled) {
    setAiSetup(AISetupState::idle());
    return;
  }
  if (!evenBeforeSpeech && !m_isModelDownloaded) {
    if (m_aiSetup.kind == AISetupState::Kind::idle) setAiSetup(AISetupState::queued());
    return;
  }
  if (force) {
    backgroundAISetupTask.cancel();
    if (m_aiSetup.kind == AISetupState::Kind::failed) setAiSetup(AISetupState::idle());
  }
  if (llmEngine && m_aiSetup.isFastUsable()) return;
  if (backgroundAISetupTask.isRunning()) return;
  if (!llmEngine && m_env.makeLLMEngine) llmEngine = m_env.makeLLMEngine();
  const QString modelId = m_selectedLLMModel;
  const std::int64_t startMs = clock().monotonicMs();
  const bool loadedFromCache = m_aiSetup.kind == AISetupState::Kind::cachedFast;
  if (!loadedFromCache) {
    setAiSetup(AISetupState::downloadingFast());
    setLlmModelDownloadProgress(0);
  }
  startSetupTask(backgroundAISetupTask, [modelId, loadedFromCache, startMs](AppState& s, CancellationToken token) {
    return s.runFastAISetup(modelId, loadedFromCache, startMs, token);
  });
}

QCoro::Task<void> AppState::runFastAISetup(QString modelId, bool loadedFromCache, std::int64_t startMs,
                                           CancellationToken token) {
  QPointer<AppState> self(this);
  std::shared_ptr<LanguageModelEngineService> engine = llmEngine;
  if (!engine) co_return;
  trackLLMModelDownloadStarted(analytics(), modelId);
  trackLLMModelLoadAttempt(analytics(), modelId, loadedFromCache);
  auto onProgress = [self, token, loadedFromCache](double f) {
    postTo(nullptr, [self, token, loadedFromCache, f] {
      if (!self || token.isCancelled() || loadedFromCache) return;
      self->setLlmModelDownloadProgress(f);
      if (f < 1) self->setAiSetup(AISetupState::downloadingFast());
    });
  };
  std::optional<QString> failure;
  try {
    auto load = engine->loadModelWithProgress(modelId, onProgress);
    co_await load;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!self || token.isCancelled()) co_return;
  if (failure) {
    setAiSetup(AISetupState::failed(*failure));
    setLlmModelDownloadProgress(0);
    appLog(QStringLiteral("Fast AI setup failed: ") + *failure);
    trackLLMModelDownloadFailed(analytics(), modelId, *failure,
                                loadedFromCache ? QStringLiteral("load") : QStringLiteral("download"), loadedFromCache);
    co_return;
  }
  setAiSetup(AISetupState::readyFast());
  setLlmModelDownloadProgress(1);
  appLog(QStringLiteral("Fast AI setup ready (loadedFromCache: %1)")
             .arg(loadedFromCache ? QStringLiteral("true") : QStringLiteral("false")));
  const double seconds = double(clock().monotonicMs() - startMs) / 1000.0;
  trackLLMModelDownloadCompleted(analytics(), modelId, seconds);
  trackLLMModelLoadCompleted(analytics(), modelId, loadedFromCache, seconds);
}

void AppState::startSmartAISetup(bool force) {
  if (!m_isLLMEnabled) {
    setAiSetup(AISetupState::idle());
    return;
  }
  if (force) {
    smartAISetupTask.cancel();
    if (m_aiSetup.kind == AISetupState::Kind::failed) setAiSetup(AISetupState::idle());
  }
  if (m_aiSetup.kind == AISetupState::Kind::readyAll && llmEngine) return;
  if (smartAISetupTask.isRunning()) return;
  if (!llmEngine && m_env.makeLLMEngine) llmEngine = m_env.makeLLMEngine();
  const std::int64_t startMs = clock().monotonicMs();
  if (m_aiSetup.isFastUsable()) {
    setAiSetup(AISetupState::downloadingSmart());
  } else {
    startFastAISetup(false, false);
  }
  startSetupTask(smartAISetupTask, [startMs](AppState& s, CancellationToken token) {
    return s.runSmartAISetup(kSmartToolsModel, startMs, token);
  });
}

QCoro::Task<void> AppState::runSmartAISetup(QString modelId, std::int64_t startMs, CancellationToken token) {
  QPointer<AppState> self(this);
  if (!m_aiSetup.isFastUsable() && backgroundAISetupTask.hasTask()) {
    auto wait = waitForSlot(backgroundAISetupTask);
    co_await wait;
    if (!self || token.isCancelled()) co_return;
  }
  std::shared_ptr<LanguageModelEngineService> engine = llmEngine;
  if (!m_aiSetup.isFastUsable() || !engine) {
    setAiSetup(AISetupState::failed(QStringLiteral("Text cleanup must finish before smart tools can install")));
    co_return;
  }
  setAiSetup(AISetupState::downloadingSmart());
  trackLLMModelDownloadStarted(analytics(), modelId);
  std::optional<QString> failure;
  try {
    auto load = engine->loadModel(modelId);
    co_await load;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!self || token.isCancelled()) co_return;
  if (failure) {
    setAiSetup(AISetupState::failed(*failure));
    appLog(QStringLiteral("Smart AI setup failed: ") + *failure);
    trackLLMModelDownloadFailed(analytics(), modelId, *failure, QStringLiteral("smart_load"), false);
    co_return;
  }
  setAiSetup(AISetupState::readyAll());
  appLog(QStringLiteral("Smart AI setup ready"));
  trackLLMModelDownloadCompleted(analytics(), modelId, double(clock().monotonicMs() - startMs) / 1000.0);
}

void AppState::startAISetupIfNeeded() {
  if (!m_isLLMEnabled) return;
  if (m_aiSetup.isFastUsable()) return;
  if (backgroundAISetupTask.isRunning()) return;
  llmIdleTimer.stop();
  startFastAISetup(false, false);
}

}  // namespace qv
