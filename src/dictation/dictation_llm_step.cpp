#include "dictation/dictation_llm_step.h"

#include <QObject>

#include "base/app_log.h"
#include "base/tasks.h"
#include "base/text_util.h"
#include "dictation/answer_panel.h"
#include "llm/cleanup_text.h"
#include "llm/context_capture_tones.h"
#include "llm/llm_engine.h"

namespace qv::dictation {

// ---- the real engine -------------------------------------------------------------------

QCoro::Task<QString> EngineLanguageModel::currentModelId() {
  auto task = m_engine.currentModelId();
  co_return co_await task;
}

QCoro::Task<void> EngineLanguageModel::loadModel(QString modelId) {
  auto task = m_engine.loadModel(std::move(modelId));
  co_await task;
}

QCoro::Task<std::pair<llm::DictationIntent, std::optional<QString>>> EngineLanguageModel::classifyIntent(
    QString text, QStringList dictionary, std::optional<QString> bundleId, std::optional<QString> appName,
    qint64 timeoutMs) {
  auto task = m_engine.classifyIntent(std::move(text), std::move(dictionary), std::move(bundleId), std::move(appName),
                                      timeoutMs);
  co_return co_await task;
}

QCoro::Task<QString> EngineLanguageModel::generate(QString systemPrompt, QString userPrompt, int maxTokens,
                                                   qint64 timeoutMs, std::function<void(const QString&)> onToken) {
  auto task = m_engine.generate(std::move(systemPrompt), std::move(userPrompt), maxTokens, timeoutMs, std::move(onToken));
  co_return co_await task;
}

QCoro::Task<llm::CleanupResult> EngineLanguageModel::cleanup(QString text, QStringList dictionary,
                                                             std::optional<QString> tone,
                                                             std::optional<QString> screenContext, qint64 timeoutMs,
                                                             std::function<void(const QString&)> onToken) {
  auto task = m_engine.cleanup(std::move(text), std::move(dictionary), std::move(tone), std::move(screenContext),
                               timeoutMs, std::move(onToken));
  co_return co_await task;
}

// ---- prompts ---------------------------------------------------------------------------

const QStringList& dictationQuestionPrefixes() {
  static const QStringList prefixes = {"what",      "why",       "how",       "when",        "where",
                                       "who",       "which",     "can you explain", "explain", "tell me",
                                       "describe",  "is this",   "does this", "could you",   "what's",
                                       "what is",   "how does",  "how do",    "why does",    "why is"};
  return prefixes;
}

const QString& editSystemPrompt() {
  static const QString s = QStringLiteral(
      "Rewrite the selected text according to the user's instruction. Output ONLY the rewritten text, nothing else.");
  return s;
}

const QString& answerSystemPrompt() {
  static const QString s = QStringLiteral(
      "Answer the user's question concisely and helpfully. If context is provided, answer based on that context.");
  return s;
}

const QString& emailReplySystemPrompt() {
  static const QString s =
      u"The user is replying to an email. Below is the email they are replying to, followed by what they dictated.\n"
      u"Write a professional email reply that addresses the original message. Match the formality of the original. "
      u"Be concise. Output ONLY the reply text \u2014 no subject line, no greeting repetition from the original."_qs;
  return s;
}

const QString& chatReplySystemPrompt() {
  static const QString s = QStringLiteral(
      "The user is responding to a chat message. Below is the message they are responding to, followed by what they "
      "dictated.\nWrite a natural, concise response that addresses the original message. Keep the tone casual and "
      "conversational. Output ONLY the response.");
  return s;
}

llm::DictationIntent resolveSelectionIntent(const llm::DictationIntent& intent, const QString& transcript) {
  if (!std::holds_alternative<llm::DictationOnlyIntent>(intent)) return intent;
  const QString t = transcript.toLower().trimmed();
  bool question = t.endsWith(QLatin1Char('?'));
  for (const QString& prefix : dictationQuestionPrefixes()) question = question || t.startsWith(prefix);
  if (question) return llm::QuestionIntent{transcript};
  return llm::EditIntent{QStringLiteral("Rewrite according to the user's instruction: ") + transcript};
}

QString editUserPrompt(const QString& selected, const QString& instruction) {
  return QStringLiteral("Selected text:\n") + selected + QStringLiteral("\n\nInstruction: ") + instruction;
}

QString answerUserPrompt(const std::optional<QString>& selected, const QString& question) {
  if (!selected || selected->isEmpty()) return question;
  return QStringLiteral("Context (selected text):\n") + *selected + QStringLiteral("\n\nQuestion: ") + question;
}

QString replyUserPrompt(const QString& message, const QString& transcript) {
  return QStringLiteral("Original message:\n---\n") + graphemePrefix(message, kReplyContextLimit) +
         QStringLiteral("\n---\n\nUser's dictated response:\n---\n") + transcript + QStringLiteral("\n---");
}

// ---- the step --------------------------------------------------------------------------

namespace {

// Resumes through the main thread's event queue, after every update already posted there:
// the token updates of a call are delivered before its result is used.
struct AfterPostedUpdates {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { resumeLater(h); }
  void await_resume() const noexcept {}
};

// Awaits a model call, then lets the token updates it posted run, then marks it done so that
// later updates are dropped.
template <class T>
QCoro::Task<T> afterItsUpdates(QCoro::Task<T> call, std::shared_ptr<bool> done) {
  std::optional<T> value;
  std::exception_ptr error;
  try {
    value = co_await call;
  } catch (...) {
    error = std::current_exception();
  }
  AfterPostedUpdates flush;
  co_await AwaitRef<AfterPostedUpdates>{&flush};
  *done = true;
  if (error) std::rethrow_exception(error);
  T out = std::move(*value);
  co_return out;
}

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const llm::LLMError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

DictationLlmStep::DictationLlmStep(Dependencies deps) : m_deps(std::move(deps)), m_context(std::make_unique<QObject>()) {}

DictationLlmStep::~DictationLlmStep() = default;

QCoro::Task<QString> DictationLlmStep::cleanup(const DictationLlmInput& input) {
  const auto tone = ContextCapture::tonePrompt(m_deps.settings, input.targetBundleId, input.targetAppName,
                                               input.targetDesktopCategories);
  std::optional<QString> screen;
  if (input.capturedContext) screen = input.capturedContext->screenContext;
  // Updates posted before the result are delivered first; any that arrive after it are
  // dropped: the preview must not go back to a partial text once the result stands.
  auto done = std::make_shared<bool>(false);
  QObject* context = m_context.get();
  auto preview = m_deps.hooks.cleanupPreview;
  const QString pre = input.transcript;
  auto onToken = [context, preview, pre, done](const QString& text) {
    postTo(context, [preview, pre, done, text] {
      if (!*done && preview) preview(llm::sanitizeCleanupOutput(text, pre));
    });
  };
  auto call = m_deps.model.cleanup(input.transcript, input.dictionary, tone, screen, kCleanupTimeoutMs, onToken);
  auto guarded = afterItsUpdates(std::move(call), done);
  const llm::CleanupResult result = co_await guarded;
  co_return result.cleaned;
}

QCoro::Task<QString> DictationLlmStep::answer(QString userPrompt) {
  auto done = std::make_shared<bool>(false);
  QObject* context = m_context.get();
  AnswerPanelSink* panel = &m_deps.panel;
  auto onToken = [context, panel, done](const QString& text) {
    postTo(context, [panel, done, text] {
      if (!*done) panel->stream(llm::stripThinkBlocks(text));
    });
  };
  auto call = m_deps.model.generate(answerSystemPrompt(), userPrompt, kAnswerBudget.maxTokens, kAnswerBudget.timeoutMs,
                                    onToken);
  auto guarded = afterItsUpdates(std::move(call), done);
  const QString text = co_await guarded;
  co_return text;
}

QCoro::Task<DictationLlmResult> DictationLlmStep::run(DictationLlmInput input) {
  DictationLlmResult result;
  result.preCleanupText = input.transcript;
  result.finalTranscription = input.transcript;
  bool hasSelection = false;
  bool panelOpen = false;
  std::exception_ptr error;
  try {
    // The selection is looked up before the model load, so that a failed load over a
    // selection is known to be one and never types over it.
    std::optional<QString> selected;
    if (input.betaFeaturesEnabled && m_deps.hooks.selectedText) {
      auto lookup = m_deps.hooks.selectedText();
      selected = co_await lookup;
      if (selected && selected->isEmpty()) selected.reset();
    }
    hasSelection = selected.has_value();

    auto idCall = m_deps.model.currentModelId();
    const QString current = co_await idCall;
    if (current != input.selectedModelId) {
      auto load = m_deps.model.loadModel(input.selectedModelId);
      co_await load;
    }

    llm::DictationIntent intent = llm::DictationOnlyIntent{};
    if (hasSelection) {
      auto classify = m_deps.model.classifyIntent(input.transcript, input.dictionary, input.targetBundleId,
                                                  input.targetAppName, kIntentTimeoutMs);
      const auto classified = co_await classify;
      intent = resolveSelectionIntent(classified.first, input.transcript);
    }
    appLog(QStringLiteral("Intent: ") + llm::describeIntent(intent));

    QString text;
    if (const auto* edit = std::get_if<llm::EditIntent>(&intent)) {
      if (!hasSelection) {
        appLog(QStringLiteral("Edit but no selection — falling back to cleanup"));
        auto c = cleanup(input);
        text = co_await c;
      } else {
        appLog(QStringLiteral("Edit: %1 chars").arg(graphemeCount(*selected)));
        auto g = m_deps.model.generate(editSystemPrompt(), editUserPrompt(*selected, edit->instruction),
                                       kEditBudget.maxTokens, kEditBudget.timeoutMs, {});
        text = co_await g;
      }
    } else if (const auto* question = std::get_if<llm::QuestionIntent>(&intent)) {
      const QString prompt = answerUserPrompt(selected, question->question);
      if (m_deps.hooks.hideOverlay) m_deps.hooks.hideOverlay();
      m_deps.panel.show(true);
      panelOpen = true;
      auto a = answer(prompt);
      const QString answered = co_await a;
      m_deps.panel.finish(answered, false);
      result.outcome = DictationLlmResult::Outcome::answered;
      result.finalTranscription.clear();
      co_return result;
    } else if (input.capturedContext && (input.capturedContext->source == ContextCapture::ContextSource::emailReply ||
                                         input.capturedContext->source == ContextCapture::ContextSource::chatMessage)) {
      const auto& ctx = *input.capturedContext;
      appLog(QStringLiteral("Context-aware reply: ") + ContextCapture::contextSourceName(ctx.source) +
             QStringLiteral(" in ") + ctx.appName);
      const QString& system = ctx.source == ContextCapture::ContextSource::emailReply ? emailReplySystemPrompt()
                                                                                      : chatReplySystemPrompt();
      auto g = m_deps.model.generate(system, replyUserPrompt(ctx.text, input.transcript), kReplyBudget.maxTokens,
                                     kReplyBudget.timeoutMs, {});
      text = co_await g;
    } else {
      auto c = cleanup(input);
      text = co_await c;
    }
    result.finalTranscription = text;
    appLog(QStringLiteral("Cleanup: %1 → %2 chars")
               .arg(graphemeCount(result.preCleanupText))
               .arg(graphemeCount(result.finalTranscription)));
    co_return result;
  } catch (...) {
    error = std::current_exception();
  }
  const QString message = errorText(error);
  appLog(QStringLiteral("LLM cleanup failed: ") + message);
  result.failure = message;
  result.finalTranscription = input.transcript;
  if (hasSelection) {
    // The selection stays as it was; the panel, when open, says why no answer came.
    result.outcome = DictationLlmResult::Outcome::keepWithoutTyping;
    if (panelOpen) m_deps.panel.finish(QStringLiteral("No answer: ") + message, false);
  }
  co_return result;
}

}  // namespace qv::dictation
