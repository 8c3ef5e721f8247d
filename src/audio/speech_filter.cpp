#include "audio/speech_filter.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "base/text_util.h"

namespace qv::audio {

namespace {

const QRegularExpression& hallucinationTagPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("\\[(?:BLANK_AUDIO|blank_audio|Blank Audio|Music|music|music playing|MUSIC|Applause|applause|"
                     "Laughter|laughter|Silence|silence|SILENCE)\\]|\\((?:music|music playing|applause|laughter|"
                     "silence|blank audio)\\)"),
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QSet<QString>& hallucinationPhrases() {
  static const QSet<QString> phrases = {
      "thank you for watching", "thanks for watching", "subscribe", "like and subscribe", "please subscribe",
      "don't forget to subscribe", "music", "(music)", "[music]", "music playing", "[music playing]", "applause",
      "(applause)", "[applause]", "laughter", "(laughter)", "[laughter]", "silence", "(silence)", "[silence]",
      "blank audio", "[blank_audio]", "(blank_audio)", "blank_audio", "[blank audio]", "(blank audio)",
      "you know you know", "you know, you know", "you know, you know.", "...", QString(QChar(0x2026)), "uh", "um",
      "hmm"};
  return phrases;
}

}  // namespace

std::optional<QString> filterHallucinations(const QString& text) {
  QString t = text;
  if (hallucinationTagPattern().isValid()) t.remove(hallucinationTagPattern());
  while (t.contains(QLatin1String("  "))) t.replace(QLatin1String("  "), QLatin1String(" "));
  t = t.trimmed();
  if (t.isEmpty() || graphemeCount(t) < 2) return std::nullopt;
  const QString lower = t.toLower();
  if (hallucinationPhrases().contains(lower)) return std::nullopt;
  const QStringList words = lower.split(u' ', Qt::SkipEmptyParts);
  if (words.size() >= 2) {
    const qsizetype distinct = QSet<QString>(words.begin(), words.end()).size();
    if (distinct == 1) return std::nullopt;
    if (distinct == 2 && words.size() >= 4) return std::nullopt;
  }
  return t;
}

}  // namespace qv::audio
