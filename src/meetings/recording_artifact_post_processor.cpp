#include "meetings/recording_artifact_post_processor.h"

#include "base/app_log.h"
#include "base/tasks.h"
#include "base/text_util.h"
#include "llm/cleanup_text.h"

#include <QLocale>

#include <optional>

namespace qv::meetings {

namespace {

const RecordingSession* findSession(const std::vector<RecordingSession>& sessions, const QUuid& id) {
  for (const RecordingSession& s : sessions)
    if (s.id == id) return &s;
  return nullptr;
}

std::optional<Transcript> firstSegment(const MeetingLibrary& store, const QUuid& sessionId) {
  const std::vector<RecordingSession> sessions = store.cachedSessions();
  const RecordingSession* session = findSession(sessions, sessionId);
  if (!session || session->segments.empty()) return std::nullopt;
  return session->segments.front();
}

bool hasText(const std::optional<std::map<QString, QString>>& results, const QString& name) {
  if (!results) return false;
  auto it = results->find(name);
  return it != results->end() && !it->second.trimmed().isEmpty();
}

// First `limit` user-perceived characters of `text`.
QString leadingCharacters(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  return graphemePrefix(text, limit);
}

}  // namespace

const std::array<RecordingArtifactPostProcessor::Artifact, 3>& RecordingArtifactPostProcessor::artifacts() {
  static const std::array<Artifact, 3> table{{
      {QStringLiteral("Summary"), QStringLiteral("doc.text"),
       QStringLiteral("Write a comprehensive summary of this transcript.\n"
                      "Start with a 1-2 sentence overview, then use \"## Header\" for each topic group with \"- \" "
                      "bullets beneath.\n"
                      "Do not bold headers manually \u2014 the heading syntax is enough. Leave one blank line between "
                      "groups.\n"
                      "Include key decisions, action items, and any important context. Don't be too brief \u2014 "
                      "capture the substance.")},
      {QStringLiteral("Key Points"), QStringLiteral("list.bullet.rectangle"),
       QStringLiteral("Extract ALL key points, decisions, and important information from this transcript.\n"
                      "Use \"## Header\" for each topic group. Under each header, list points with \"- \" prefix.\n"
                      "Do not bold headers manually \u2014 the heading syntax is enough. Leave one blank line between "
                      "groups.\n"
                      "Be thorough \u2014 include every substantive point, not just the top 3.")},
      {QStringLiteral("Action Items"), QStringLiteral("checklist"),
       QStringLiteral("Extract ALL action items, tasks, commitments, and to-dos from this transcript.\n"
                      "For each item include:\n"
                      "- The specific task\n"
                      "- Who mentioned it or who it's assigned to (if mentioned)\n"
                      "- Any deadline or timeframe mentioned\n"
                      "Output as a numbered checklist. Be thorough \u2014 capture every commitment.")},
  }};
  return table;
}

RecordingArtifactPostProcessor::RecordingArtifactPostProcessor(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock) {}

RecordingArtifactPostProcessor::~RecordingArtifactPostProcessor() {
  for (auto& [id, entry] : m_activeTasks) entry.token.cancel();
}

void RecordingArtifactPostProcessor::scheduleArtifacts(QUuid sessionId, std::shared_ptr<MeetingLibrary> store,
                                                       std::shared_ptr<MeetingLanguageModel> llmEngine,
                                                       bool isLLMEnabled) {
  if (auto it = m_activeTasks.find(sessionId); it != m_activeTasks.end()) it->second.token.cancel();
  Entry entry{CancellationToken(), ++m_nextGeneration};
  m_activeTasks[sessionId] = entry;
  detach(run(QPointer<RecordingArtifactPostProcessor>(this), m_clock, sessionId, std::move(store),
             std::move(llmEngine), isLLMEnabled, entry.token, entry.generation));
}

void RecordingArtifactPostProcessor::removeTask(const QUuid& sessionId, std::uint64_t generation) {
  auto it = m_activeTasks.find(sessionId);
  if (it != m_activeTasks.end() && it->second.generation == generation) m_activeTasks.erase(it);
}

QString RecordingArtifactPostProcessor::durationText(double seconds) {
  const qint64 s = seconds > 0 ? qint64(seconds) : 0;
  if (s >= 3600) return QStringLiteral("%1h %2m %3s").arg(s / 3600).arg((s % 3600) / 60).arg(s % 60);
  if (s >= 60) return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60);
  return QStringLiteral("%1s").arg(s);
}

QString RecordingArtifactPostProcessor::contextText(const std::vector<RecordingSession>& sessions,
                                                    const QUuid& sessionId, const QString& text) {
  const RecordingSession* session = findSession(sessions, sessionId);
  if (!session) return QStringLiteral("Transcript:\n") + text;
  const QLocale locale = QLocale::system();
  const QDateTime created = session->createdAt.toLocalTime();
  const QString date =
      locale.toString(created.date(), QLocale::LongFormat) + ' ' + locale.toString(created.time(), QLocale::ShortFormat);
  return QStringLiteral("Recording Date: ") + date + QStringLiteral("\nDuration: ") +
         durationText(session->totalDuration) + QStringLiteral("\nWord Count: ") +
         QString::number(session->totalWordCount) + QStringLiteral("\nSegments: ") +
         QString::number(session->segments.size()) + QStringLiteral("\n\nTranscript:\n") + text;
}

QCoro::Task<void> RecordingArtifactPostProcessor::run(QPointer<RecordingArtifactPostProcessor> self, Clock& clock,
                                                      QUuid sessionId, std::shared_ptr<MeetingLibrary> store,
                                                      std::shared_ptr<MeetingLanguageModel> llm, bool isLLMEnabled,
                                                      CancellationToken token, std::uint64_t generation) {
  const QString modelId = QString::fromLatin1(kTextModelId);
  try {
    co_await sleepFor(clock, kStartDelayMs, token);
  } catch (const CancelledError&) {
  }
  std::size_t retries = 0;
  QString text;
  bool ready = false;
  while (!token.isCancelled() && self) {
    if (!isLLMEnabled) {
      appLog(QStringLiteral("Recording artifacts skipped: LLM disabled"));
      break;
    }
    bool retry = true;
    if (store && llm) {
      const std::vector<RecordingSession> sessions = store->cachedSessions();
      if (const RecordingSession* session = findSession(sessions, sessionId)) {
        text = leadingCharacters(session->combinedContent(), kMaxTextCharacters);
        if (text.trimmed().isEmpty()) break;
        // Ensure the text model.
        bool loaded = co_await llm->isLoaded();
        QString current = co_await llm->currentModelId();
        if (loaded && current == modelId) {
          ready = true;
        } else if (llm->isModelDownloaded(modelId)) {
          try {
            co_await llm->loadModel(modelId);
            loaded = co_await llm->isLoaded();
            current = co_await llm->currentModelId();
            ready = loaded && current == modelId;
          } catch (...) {
            appLog(QStringLiteral("Recording artifacts could not load model: ") + exceptionMessage(std::current_exception()));
          }
        } else {
          appLog(QStringLiteral("Recording artifacts waiting for model download"));
        }
        retry = !ready;
      }
    }
    if (!retry) break;
    if (retries == kRetryDelaysMs.size()) break;
    try {
      co_await sleepFor(clock, kRetryDelaysMs[retries], token);
    } catch (const CancelledError&) {
    }
    ++retries;
  }

  if (ready && self && !token.isCancelled()) {
    // The title, unless the session is linked to a calendar event.
    if (std::optional<Transcript> first = firstSegment(*store, sessionId); first && !first->calendarEventID) {
      const std::vector<RecordingSession> sessions = store->cachedSessions();
      const QString whole = findSession(sessions, sessionId)->combinedContent();
      const QString title = co_await llm->generateTitle(whole, kTitleLimitMs);
      if (!title.trimmed().isEmpty() && title != first->title) {
        // The segment as the store holds it now, with only the title changed.
        if (std::optional<Transcript> current = firstSegment(*store, sessionId)) {
          current->title = title;
          co_await store->update(*current);
          appLog(QStringLiteral("Session title updated"));
        }
      }
    }

    const QString context = contextText(store->cachedSessions(), sessionId, text);
    for (const Artifact& artifact : artifacts()) {
      if (token.isCancelled()) break;
      std::optional<Transcript> first = firstSegment(*store, sessionId);
      if (!first || hasText(first->aiResults, artifact.name)) continue;
      QString output;
      try {
        output = co_await llm->generate(artifact.prompt, context, 0, kArtifactLimitMs);
      } catch (...) {
        appLog(QStringLiteral("Recording artifact failed (") + artifact.name + QStringLiteral("): ") +
               exceptionMessage(std::current_exception()));
        continue;
      }
      const QString result = llm::stripThinkBlocks(output).trimmed();
      if (result.isEmpty()) continue;
      // Looked at again: another writer may have stored a result meanwhile.
      std::optional<Transcript> target = firstSegment(*store, sessionId);
      if (!target || hasText(target->aiResults, artifact.name)) continue;
      std::map<QString, QString> results = target->aiResults.value_or(std::map<QString, QString>{});
      results[artifact.name] = result;
      target->aiResults = std::move(results);
      detach(store->update(*target));
      appLog(QStringLiteral("Recording artifact generated: ") + artifact.name);
    }
  }

  postTo(self, [self, sessionId, generation] {
    if (self) self->removeTask(sessionId, generation);
  });
}

}  // namespace qv::meetings
