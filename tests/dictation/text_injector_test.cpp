#include "dictation/text_injector.h"

#include <gtest/gtest.h>

#include "event_loop.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_clipboard.h"
#include "platform/fake/recording_key_synth.h"

namespace qv {
namespace {

using Kind = InjectionState::Kind;

struct InjectorFixture : ::testing::Test {
  ManualClock clock;
  MemoryClipboard clipboard;
  RecordingKeySynthesizer keys;
  TextInjector injector{clipboard, keys, clock};
  std::vector<InjectionState> states;
  QStringList pasted;  // what the target read at each paste

  InjectorFixture() {
    QObject::connect(&injector, &TextInjector::stateChanged, &injector,
                     [this](const InjectionState& s) { states.push_back(s); });
    keys.onPost = [this](KeyChord chord) {
      if (chord == KeyChord::paste) pasted.append(clipboard.fetchText());
    };
  }

  // Runs inject() to its end, moving the clock in small steps.
  bool run(const QString& text, std::int64_t stepMs = 10) {
    auto task = injector.inject(text);
    std::optional<bool> result;
    auto collect = [&]() -> QCoro::Task<void> { result = co_await task; };
    auto c = collect();
    for (int i = 0; i < 2000 && !result; ++i) {
      test::drainEvents();
      if (!result) clock.advance(stepMs);
    }
    test::drainEvents();
    EXPECT_TRUE(result.has_value());
    return result.value_or(false);
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> k;
    for (const auto& s : states) k.push_back(s.kind);
    return k;
  }
};

TEST_F(InjectorFixture, PastesTheTextAndPutsEveryFormatOfTheClipboardBack) {
  clipboard.contents = ClipboardContents{{{QStringLiteral("text/plain"), "abc"}, {QStringLiteral("image/png"), "PNG"}}};
  const ClipboardContents before = clipboard.contents;
  EXPECT_TRUE(run(QStringLiteral("hello world")));
  EXPECT_EQ(pasted, QStringList{QStringLiteral("hello world")});
  EXPECT_EQ(clipboard.contents, before);
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::capturingClipboard, Kind::settingClipboard, Kind::pasting,
                                        Kind::restoringClipboard, Kind::completed}));
  EXPECT_EQ(injector.state().kind, Kind::completed);
}

TEST_F(InjectorFixture, EmptyTextCompletesWithoutTouchingTheClipboard) {
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("abc"));
  EXPECT_TRUE(run(QString()));
  EXPECT_EQ(clipboard.setTextCalls, 0);
  EXPECT_EQ(clipboard.snapshotCalls, 0);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::completed});
}

TEST_F(InjectorFixture, LengthLimitCountsUserPerceivedCharacters) {
  // "é" written as e + combining accent is one character of two code units.
  const QString accent = QStringLiteral("e\u0301");
  EXPECT_TRUE(run(accent.repeated(10000)));
  EXPECT_EQ(pasted.size(), 1);

  states.clear();
  EXPECT_FALSE(run(accent.repeated(10001)));
  ASSERT_TRUE(injector.lastError().has_value());
  EXPECT_EQ(injector.lastError()->errorDescription(), QStringLiteral("Text too long (10001 characters, max 10000). "
                                                                     "Consider typing shorter phrases."));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::failed});
  EXPECT_EQ(pasted.size(), 1) << "nothing more was pasted";
}

TEST_F(InjectorFixture, NoKeySynthesisLeavesTheClipboardAlone) {
  keys.available = false;
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("abc"));
  EXPECT_FALSE(run(QStringLiteral("x")));
  EXPECT_EQ(injector.lastError()->kind, InjectionError::Kind::accessibilityPermissionDenied);
  EXPECT_EQ(clipboard.setTextCalls, 0);
  EXPECT_EQ(clipboard.contents.text(), QStringLiteral("abc"));
}

TEST_F(InjectorFixture, OneRetryAfterAFailedChordThenTheError) {
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("abc"));
  keys.failNextPosts = 5;
  const std::int64_t start = clock.monotonicMs();
  EXPECT_FALSE(run(QStringLiteral("x"), 1));
  EXPECT_EQ(clipboard.setTextCalls, 2) << "two attempts";
  EXPECT_EQ(keys.failNextPosts, 3);
  EXPECT_GE(clock.monotonicMs() - start, 2 * TextInjector::kBeforePasteMs + TextInjector::kRetryDelayMs);
  EXPECT_EQ(injector.lastError()->kind, InjectionError::Kind::pasteSimulationFailed);
  EXPECT_EQ(clipboard.contents.text(), QStringLiteral("abc"));

  // The second attempt succeeds after one failure; the old error stays as
  // lastError.
  keys.failNextPosts = 1;
  EXPECT_TRUE(run(QStringLiteral("y"), 1));
  EXPECT_EQ(pasted, QStringList{QStringLiteral("y")});
  EXPECT_EQ(injector.state().kind, Kind::completed);
  EXPECT_EQ(injector.lastError()->kind, InjectionError::Kind::pasteSimulationFailed);
}

TEST_F(InjectorFixture, WaitsForTheTargetToReadThenRestoresAtTheBoundAtTheLatest) {
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("abc"));
  keys.onPost = nullptr;  // a target that never reads
  const std::int64_t start = clock.monotonicMs();
  EXPECT_TRUE(run(QStringLiteral("x")));
  EXPECT_GE(clock.monotonicMs() - start, TextInjector::kRestoreBoundMs);
  EXPECT_EQ(clipboard.contents.text(), QStringLiteral("abc"));
}

TEST_F(InjectorFixture, TimeOutRestoresTheClipboardAndReportsTimeout) {
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("abc"));
  // The main thread stalls past the limit while the chord is sent.
  keys.onPost = nullptr;
  bool stalled = false;
  QObject::connect(&injector, &TextInjector::stateChanged, &injector, [&](const InjectionState& s) {
    if (s.kind == Kind::pasting && !stalled) {
      stalled = true;
      clock.advance(6000);
    }
  });
  EXPECT_FALSE(run(QStringLiteral("x")));
  EXPECT_EQ(injector.lastError()->errorDescription(), QStringLiteral("Injection timed out. Please try again."));
  EXPECT_EQ(clipboard.contents.text(), QStringLiteral("abc"));
}

TEST_F(InjectorFixture, EmptyClipboardStaysEmptyAfterwards) {
  EXPECT_TRUE(run(QStringLiteral("x")));
  EXPECT_TRUE(clipboard.contents.isEmpty());
}

}  // namespace
}  // namespace qv
