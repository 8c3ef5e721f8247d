#pragma once
// Recording fakes of the state's neighbours, for tests and until the real components
// land. Each records the calls it gets; the handlers it was given can be fired by hand.

#include "app/services.h"

#include <QStringList>

#include <coroutine>
#include <deque>

namespace qv::fakes {

class FakeMicrophoneCapture final : public MicrophoneCaptureService {
public:
  std::function<void(float)> onAudioLevel;
  std::function<void(const std::vector<float>&)> onAudioBuffer;
  void setOnAudioLevel(std::function<void(float)> h) override { onAudioLevel = std::move(h); }
  void setOnAudioBuffer(std::function<void(const std::vector<float>&)> h) override { onAudioBuffer = std::move(h); }
  void deliver(const std::vector<float>& samples) {
    if (onAudioBuffer) onAudioBuffer(samples);
  }
  void level(float v) {
    if (onAudioLevel) onAudioLevel(v);
  }
};

// Answers each appendStreamingAudio with the next scripted preview (none once the script
// runs out). With `holdAnswers`, calls wait until release() answers the oldest.
class FakeSpeechPreview final : public SpeechPreviewService {
public:
  std::deque<std::optional<QString>> previews;
  std::vector<std::vector<float>> received;
  std::function<void(const QString&)> onPreviewText;
  bool holdAnswers = false;

  QCoro::Task<std::optional<QString>> appendStreamingAudio(std::vector<float> samples) override {
    received.push_back(std::move(samples));
    if (holdAnswers) co_await Hold{this};
    if (previews.empty()) co_return std::nullopt;
    auto next = previews.front();
    previews.pop_front();
    co_return next;
  }
  void setOnPreviewText(std::function<void(const QString&)> h) override { onPreviewText = std::move(h); }

  void release() {
    if (m_waiting.empty()) return;
    auto h = m_waiting.front();
    m_waiting.pop_front();
    h.resume();
  }
  std::size_t waitingCount() const { return m_waiting.size(); }

private:
  struct Hold {
    FakeSpeechPreview* fake;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { fake->m_waiting.push_back(h); }
    void await_resume() const noexcept {}
  };
  std::deque<std::coroutine_handle<>> m_waiting;
};

class FakeMeetingRecorder final : public MeetingRecorderService {
public:
  std::vector<std::vector<float>> appended;
  void appendAudio(const std::vector<float>& samples) override { appended.push_back(samples); }
};

class FakeMeetingRecordingControl final : public MeetingRecordingControl {
public:
  QStringList calls;  // "start:shortcut", "stop"
  std::function<void(bool recording)> setRecording;  // tests flip the state's flag here

  QCoro::Task<ContinuousStartResult> startContinuousRecording(ContinuousStartTrigger trigger,
                                                              std::optional<app::CalendarEventSnapshot> m) override {
    calls.append(trigger == ContinuousStartTrigger::shortcut ? QStringLiteral("start:shortcut")
                                                             : QStringLiteral("start:other"));
    if (m) calls.last() += QStringLiteral(":meeting");
    if (setRecording) setRecording(true);
    co_return ContinuousStartResult::started();
  }
  QCoro::Task<void> stopContinuousRecording() override {
    calls.append(QStringLiteral("stop"));
    if (setRecording) setRecording(false);
    co_return;
  }
};

class FakeTranscriptLibrary final : public TranscriptLibraryService {
public:
  std::function<void(const app::Transcript&)> onTranscriptSaved;
  std::function<void(const app::Transcript&)> onTranscriptDeleted;
  std::function<void(const app::RecordingSession&)> onSessionDeleted;
  std::vector<app::RecordingSession> sessions;
  QString audioFolder = QStringLiteral("/library/Audio");

  void setOnTranscriptSaved(std::function<void(const app::Transcript&)> h) override { onTranscriptSaved = std::move(h); }
  void setOnTranscriptDeleted(std::function<void(const app::Transcript&)> h) override {
    onTranscriptDeleted = std::move(h);
  }
  void setOnSessionDeleted(std::function<void(const app::RecordingSession&)> h) override {
    onSessionDeleted = std::move(h);
  }
  std::vector<app::RecordingSession> cachedSessions() const override { return sessions; }
  QString audioDirectory() const override { return audioFolder; }

  // What the store does: report the change synchronously.
  void save(const app::Transcript& t) {
    if (onTranscriptSaved) onTranscriptSaved(t);
  }
  void remove(const app::Transcript& t) {
    if (onTranscriptDeleted) onTranscriptDeleted(t);
  }
  // The session first, then each of its segments.
  void removeSession(const app::RecordingSession& s) {
    if (onSessionDeleted) onSessionDeleted(s);
    for (const app::Transcript& t : s.segments) remove(t);
  }
};

class FakeDictationHistory final : public DictationHistoryService {
public:
  std::function<void(const app::DictationEntry&)> onEntrySaved;
  void setOnEntrySaved(std::function<void(const app::DictationEntry&)> h) override { onEntrySaved = std::move(h); }
  void save(const app::DictationEntry& e) {
    if (onEntrySaved) onEntrySaved(e);
  }
};

class FakeTranscriptSearch final : public TranscriptSearchService {
public:
  QStringList calls;  // "index:<id>", "save", "remove:<id>", "backfill:<n>"
  QCoro::Task<void> indexTranscript(app::Transcript t) override {
    calls.append(QStringLiteral("index:") + t.id.toString(QUuid::WithoutBraces));
    co_return;
  }
  bool saveState() override {
    calls.append(QStringLiteral("save"));
    return true;
  }
  void removeTranscript(const QUuid& id) override {
    calls.append(QStringLiteral("remove:") + id.toString(QUuid::WithoutBraces));
  }
  void backfill(std::vector<app::Transcript> transcripts) override {
    calls.append(QStringLiteral("backfill:%1").arg(transcripts.size()));
  }
};

class FakeLibrarySync final : public LibrarySyncService {
public:
  QStringList calls;  // "session:<transcript>:<session or none>:<audio folder>", ...
  void syncSession(const app::Transcript& t, std::optional<app::RecordingSession> s, const QString& audio) override {
    calls.append(QStringLiteral("session:%1:%2:%3")
                     .arg(t.id.toString(QUuid::WithoutBraces),
                          s ? s->id.toString(QUuid::WithoutBraces) : QStringLiteral("none"), audio));
  }
  void deleteSegment(const QUuid& id) override {
    calls.append(QStringLiteral("deleteSegment:") + id.toString(QUuid::WithoutBraces));
  }
  void deleteSession(const app::RecordingSession& s) override {
    calls.append(QStringLiteral("deleteSession:") + s.id.toString(QUuid::WithoutBraces));
  }
  void syncDictation(const app::DictationEntry& e) override {
    calls.append(QStringLiteral("dictation:") + e.id.toString(QUuid::WithoutBraces));
  }
};

class FakeCalendarRevision final : public CalendarRevisionService {
public:
  int revision = 0;
  std::function<void(int)> onRevisionChanged;
  int calendarChangeRevision() const override { return revision; }
  void setOnRevisionChanged(std::function<void(int)> h) override { onRevisionChanged = std::move(h); }
  void change() {
    ++revision;
    if (onRevisionChanged) onRevisionChanged(revision);
  }
};

class FakeMeetingDetector final : public MeetingDetectorService {
public:
  int ticks = 0;
  void tick() override { ++ticks; }
};

class FakeVocabularyLearner final : public VocabularyLearnerService {
public:
  std::function<void(const QString&)> onLearnWord;
  void setOnLearnWord(std::function<void(const QString&)> h) override { onLearnWord = std::move(h); }
  void learn(const QString& word) {
    if (onLearnWord) onLearnWord(word);
  }
};

class FakeLanguageModelCatalog final : public LanguageModelCatalog {
public:
  QStringList installed;
  bool isModelDownloaded(const QString& id) const override { return installed.contains(id); }
};

class FakeAnalytics final : public AnalyticsService {
public:
  struct Event {
    QString name;
    QVariantMap properties;
  };
  std::vector<Event> events;

  void capture(const QString& event, const QVariantMap& properties) override { events.push_back({event, properties}); }
  QVariantMap baseProperties() const override { return {{QStringLiteral("app_version"), QStringLiteral("1.0")}}; }
  void trackError(const QString& error, const QString& context) override {
    capture(QStringLiteral("error"), {{QStringLiteral("error"), error}, {QStringLiteral("context"), context}});
  }
  void trackTimeToFirstWord(qint64 ms, const QString& model) override {
    capture(QStringLiteral("time_to_first_word"),
            {{QStringLiteral("latency_ms"), ms}, {QStringLiteral("model"), model}});
  }
  void trackLaunchAtLoginChanged(bool intent, const QString& status) override {
    QVariantMap p = baseProperties();
    p.insert(QStringLiteral("intent"), intent);
    p.insert(QStringLiteral("status"), status);
    capture(QStringLiteral("launch_at_login_changed"), p);
  }
  std::vector<Event> named(const QString& name) const {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
};

class FakeAppWindows final : public AppWindows {
public:
  QStringList calls;  // "regular", "activate", "front:<title>", "lower:<title>", "notice:<title>"
  void setActivationPolicyRegular() override { calls.append(QStringLiteral("regular")); }
  void activateIgnoringOtherApps() override { calls.append(QStringLiteral("activate")); }
  void bringWindowsToFront(const QString& title) override { calls.append(QStringLiteral("front:") + title); }
  void lowerWindows(const QString& title) override { calls.append(QStringLiteral("lower:") + title); }
  void showNotice(const QString& title, const QString&) override { calls.append(QStringLiteral("notice:") + title); }
};

}  // namespace qv::fakes
