#pragma once
// The language-model step of a dictation: after the final transcription, decides whether
// and how the local model works on the text (an edit of the selection, a question answered
// in the panel, a reply to a captured e-mail or chat, or a cleanup in the target's tone),
// runs the model call under its budget and tells the flow what to type.
//
// Once text is selected in the target application, no failure of this step pastes the
// spoken text over the selection: the outcome is then keepWithoutTyping.
//
// REQUIRES: main thread. The neighbours are reached through the small interfaces below,
// so the flow can pass the real engine, panel and callbacks and tests scripted ones.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "dictation/context_capture.h"
#include "llm/cleanup_request.h"
#include "llm/intent.h"

class QObject;

namespace qv {
class SettingsStore;
namespace llm {
class LLMEngine;
}
}  // namespace qv

namespace qv::dictation {

class AnswerPanelSink;

// What the step needs of the language-model engine.
class DictationLanguageModel {
public:
  virtual ~DictationLanguageModel() = default;
  virtual QCoro::Task<QString> currentModelId() = 0;
  virtual QCoro::Task<void> loadModel(QString modelId) = 0;
  virtual QCoro::Task<std::pair<llm::DictationIntent, std::optional<QString>>> classifyIntent(
      QString text, QStringList dictionary, std::optional<QString> bundleId, std::optional<QString> appName,
      qint64 timeoutMs) = 0;
  // onToken gets the whole text so far, on any thread.
  virtual QCoro::Task<QString> generate(QString systemPrompt, QString userPrompt, int maxTokens, qint64 timeoutMs,
                                        std::function<void(const QString&)> onToken) = 0;
  virtual QCoro::Task<llm::CleanupResult> cleanup(QString text, QStringList dictionary, std::optional<QString> tone,
                                                  std::optional<QString> screenContext, qint64 timeoutMs,
                                                  std::function<void(const QString&)> onToken) = 0;
};

// The real engine behind that interface.
class EngineLanguageModel final : public DictationLanguageModel {
public:
  explicit EngineLanguageModel(llm::LLMEngine& engine) : m_engine(engine) {}
  QCoro::Task<QString> currentModelId() override;
  QCoro::Task<void> loadModel(QString modelId) override;
  QCoro::Task<std::pair<llm::DictationIntent, std::optional<QString>>> classifyIntent(
      QString text, QStringList dictionary, std::optional<QString> bundleId, std::optional<QString> appName,
      qint64 timeoutMs) override;
  QCoro::Task<QString> generate(QString systemPrompt, QString userPrompt, int maxTokens, qint64 timeoutMs,
                                std::function<void(const QString&)> onToken) override;
  QCoro::Task<llm::CleanupResult> cleanup(QString text, QStringList dictionary, std::optional<QString> tone,
                                          std::optional<QString> screenContext, qint64 timeoutMs,
                                          std::function<void(const QString&)> onToken) override;

private:
  llm::LLMEngine& m_engine;
};

// ---- prompts and routing (pure) --------------------------------------------------------

const QStringList& dictationQuestionPrefixes();
const QString& editSystemPrompt();
const QString& answerSystemPrompt();
const QString& emailReplySystemPrompt();
const QString& chatReplySystemPrompt();
inline constexpr qsizetype kReplyContextLimit = 4000;

struct ModelBudget {
  int maxTokens;
  qint64 timeoutMs;
};
inline constexpr qint64 kIntentTimeoutMs = 5000;
inline constexpr ModelBudget kEditBudget{1000, 15000};
inline constexpr ModelBudget kAnswerBudget{800, 30000};
inline constexpr ModelBudget kReplyBudget{500, 8000};
inline constexpr qint64 kCleanupTimeoutMs = 3000;

// With text selected, a `dictation` answer of the classifier becomes a question when the
// trimmed, lower-cased transcript begins with a question prefix or ends with "?", and an
// edit of the whole transcript otherwise. Other intents pass unchanged.
llm::DictationIntent resolveSelectionIntent(const llm::DictationIntent& intent, const QString& transcript);
QString editUserPrompt(const QString& selected, const QString& instruction);
QString answerUserPrompt(const std::optional<QString>& selected, const QString& question);
// The first 4,000 characters of the message, then the dictated response.
QString replyUserPrompt(const QString& message, const QString& transcript);

// ---- the step --------------------------------------------------------------------------

struct DictationLlmInput {
  QString transcript;  // not empty
  QString selectedModelId;
  bool betaFeaturesEnabled = false;
  std::optional<QString> targetBundleId;
  std::optional<QString> targetAppName;
  QStringList targetDesktopCategories;  // the target's desktop-entry Categories, for its tone
  QStringList dictionary;
  std::optional<ContextCapture::CapturedContext> capturedContext;
};

// The application state's side, each called on the main thread.
struct DictationLlmHooks {
  // The selected text of the target application (the context capture's selectedText).
  std::function<QCoro::Task<std::optional<QString>>()> selectedText;
  // A live preview of the cleanup: the partial output already sanitised against the transcript.
  std::function<void(const QString&)> cleanupPreview;
  // The notch overlay goes away while the answer panel is up.
  std::function<void()> hideOverlay;
};

struct DictationLlmResult {
  enum class Outcome {
    type,               // type `finalTranscription` (the model's text, or the transcript after a failure)
    answered,           // the answer is in the panel: nothing typed, no history entry
    keepWithoutTyping,  // failed with text selected: keep the dictation in the history, type nothing
  };
  Outcome outcome = Outcome::type;
  QString finalTranscription;
  QString preCleanupText;
  std::optional<QString> failure;  // the error's text form when a model call failed
};

class DictationLlmStep {
public:
  struct Dependencies {
    DictationLanguageModel& model;
    AnswerPanelSink& panel;
    const SettingsStore& settings;  // custom tones
    DictationLlmHooks hooks;
  };
  explicit DictationLlmStep(Dependencies deps);
  ~DictationLlmStep();
  DictationLlmStep(const DictationLlmStep&) = delete;
  DictationLlmStep& operator=(const DictationLlmStep&) = delete;

  // The caller has set the state to `cleaning`. Never throws.
  QCoro::Task<DictationLlmResult> run(DictationLlmInput input);

private:
  QCoro::Task<QString> cleanup(const DictationLlmInput& input);
  QCoro::Task<QString> answer(QString userPrompt);

  Dependencies m_deps;
  // Token callbacks arrive on the engine's thread; they post their update to this object,
  // which drops them once the step is gone.
  std::unique_ptr<QObject> m_context;
};

}  // namespace qv::dictation
