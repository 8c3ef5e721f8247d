#pragma once
// A scripted language model for the dictation's model step: answers, failures and token
// streams set by the test, every call recorded; and an answer panel that records its calls.

#include <QThread>

#include <deque>
#include <functional>
#include <string>

#include "base/tasks.h"
#include "dictation/answer_panel.h"
#include "dictation/dictation_llm_step.h"
#include "llm/llm_engine.h"
#include "platform/clock.h"

namespace qv::dictation::test {

struct GenerateCall {
  QString system, user;
  int maxTokens;
  qint64 timeoutMs;
};
struct CleanupCall {
  QString text;
  QStringList dictionary;
  std::optional<QString> tone, screenContext;
  qint64 timeoutMs;
};

class ScriptedModel final : public DictationLanguageModel {
public:
  QString currentId;
  std::vector<QString> loads;
  std::optional<llm::LLMError> loadError;

  llm::DictationIntent intent = llm::DictationOnlyIntent{};
  std::optional<llm::LLMError> classifyError;
  int classifyCalls = 0;
  qint64 classifyTimeoutMs = 0;

  std::deque<QString> replies;  // one per generate call
  std::optional<llm::LLMError> generateError;
  QStringList tokens;           // streamed from another thread before a reply
  std::vector<GenerateCall> generates;

  QString cleaned = QStringLiteral("Cleaned.");
  std::optional<llm::LLMError> cleanupError;
  std::vector<CleanupCall> cleanups;
  // When set, cleanup waits this long on the clock and then fails with a timeout.
  Clock* clock = nullptr;
  qint64 cleanupTakesMs = 0;

  QCoro::Task<QString> currentModelId() override {
    QString id = currentId;  // g++ 12 would move from the member
    co_return id;
  }
  QCoro::Task<void> loadModel(QString id) override {
    loads.push_back(id);
    if (loadError) throw *loadError;
    currentId = id;
    co_return;
  }
  QCoro::Task<std::pair<llm::DictationIntent, std::optional<QString>>> classifyIntent(
      QString, QStringList, std::optional<QString>, std::optional<QString>, qint64 timeoutMs) override {
    ++classifyCalls;
    classifyTimeoutMs = timeoutMs;
    if (classifyError) throw *classifyError;
    co_return std::pair<llm::DictationIntent, std::optional<QString>>{intent, std::nullopt};
  }
  QCoro::Task<QString> generate(QString system, QString user, int maxTokens, qint64 timeoutMs,
                                std::function<void(const QString&)> onToken) override {
    generates.push_back({system, user, maxTokens, timeoutMs});
    if (onToken && !tokens.isEmpty()) {
      // The engine calls back from its generation thread.
      QThread* t = QThread::create([onToken, toks = tokens] {
        for (const QString& s : toks) onToken(s);
      });
      t->start();
      t->wait();
      delete t;
    }
    if (generateError) throw *generateError;
    QString reply = replies.empty() ? QStringLiteral("reply") : replies.front();
    if (!replies.empty()) replies.pop_front();
    co_return reply;
  }
  QCoro::Task<llm::CleanupResult> cleanup(QString text, QStringList dictionary, std::optional<QString> tone,
                                          std::optional<QString> screenContext, qint64 timeoutMs,
                                          std::function<void(const QString&)> onToken) override {
    cleanups.push_back({text, dictionary, tone, screenContext, timeoutMs});
    if (onToken)
      for (const QString& s : tokens) onToken(s);
    if (clock && cleanupTakesMs > 0) {
      auto wait = sleepFor(*clock, cleanupTakesMs);
      co_await wait;
      throw llm::LLMError::timeout();
    }
    if (cleanupError) throw *cleanupError;
    co_return llm::CleanupResult{text, cleaned, 1, 1};
  }
};

class RecordingPanel final : public AnswerPanelSink {
public:
  QStringList events;
  void show(bool streaming) override { events << QStringLiteral("show(%1)").arg(streaming); }
  void stream(const QString& text) override { events << "stream:" + text; }
  void finish(const QString& text, bool streaming) override {
    events << QStringLiteral("finish(%1):").arg(streaming) + text;
  }
};

}  // namespace qv::dictation::test
