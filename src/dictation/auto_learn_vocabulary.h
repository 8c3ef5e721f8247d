#pragma once
// Learns words the user corrects by hand right after a dictation: 3 s after an injection it
// reads the focused field of the application that was typed into, compares its words with
// the injected ones and reports each new word that looks like a correction of one of them.
// Only that application is read (its window must have focus), and never a password field.
//
// REQUIRES: main thread.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "base/cancellation.h"

namespace qv {
class Clock;
class FrontmostAppSource;
class WindowTitleSource;
class AccessibilitySource;
}  // namespace qv

namespace qv::dictation {

inline constexpr int kAutoLearnDelayMs = 3000;

// Split at white space and line breaks, punctuation trimmed from both ends, empty pieces
// dropped; case kept.
QStringList extractWords(const QString& text);
// Whether `word` looks like a corrected form of one of `injected`.
bool isLikelyCorrection(const QString& word, const QStringList& injected);
// The field's new words that look like corrections, in field order, each once.
QStringList findCorrections(const QString& injectedText, const QString& fieldText);

class AutoLearnVocabulary {
public:
  struct Dependencies {
    Clock& clock;
    const FrontmostAppSource& apps;
    const WindowTitleSource& windows;
    AccessibilitySource& accessibility;
  };
  explicit AutoLearnVocabulary(Dependencies deps);
  ~AutoLearnVocabulary();

  // Receives each learned word, once per word, in the order found.
  std::function<void(const QString&)> onLearnWord;

  // Cancels a pending check; schedules a new one unless `injectedText` is empty.
  void scheduleCheck(const QString& injectedText, const std::optional<QString>& bundleId);
  // Cancels a pending check (a new dictation starts).
  void cancelPendingCheck();

private:
  void learn(const QString& word);

  Dependencies m_deps;
  std::optional<CancellationToken> m_pending;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qv::dictation
