#include "clip_timeline.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::tourclips {

namespace {

constexpr double kPi = 3.14159265358979323846;

double smooth(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

// 0 before `from`, 1 after `to`, eased between.
double ramp(double t, double from, double to) { return smooth((t - from) / (to - from)); }

// The dictation, in seconds from the clip's start.
constexpr double kShow = 0.3;
constexpr double kFirstWords = 1.0;
constexpr double kWordStep = 0.3;  // longer than the live text's 0.14 s rest, so each update lands
constexpr int kWordsPerStep = 2;
constexpr double kTranscribing = 3.1;
constexpr double kCleaning = 3.6;
constexpr double kCleanupWords = 3.8;
constexpr double kInjecting = 4.7;
constexpr double kCollapse = 5.2;
constexpr double kFadeOut = 5.6;
constexpr double kGone = 5.9;

}  // namespace

float voiceLevel(double seconds, int voice) {
  const double phase = voice * 1.7;
  // Syllables at about four a second, louder and softer words, and a breath now and then.
  const double syllable = std::max(0.0, std::sin(2 * kPi * (4.1 + 0.3 * voice) * seconds + phase));
  const double word = 0.65 + 0.35 * std::sin(2 * kPi * 0.9 * seconds + 2 * phase);
  const double breath = std::fmod(seconds + 0.4 * voice, 1.9) < 0.22 ? 0.15 : 1.0;
  const double level = 0.12 + 0.8 * std::pow(syllable, 0.7) * word * breath;
  return float(std::clamp(level, 0.0, 1.0));
}

QString dictationSpoken() {
  return QStringLiteral("Um, let's move the design review to Thursday and invite Priya");
}

QString dictationCleaned() {
  return QStringLiteral("Let's move the design review to Thursday and invite Priya.");
}

DictationMoment dictationAt(double t) {
  using S = DictationStep;
  DictationMoment m;
  if (t < kShow || t >= kGone) return m;
  m.islandShown = true;
  m.islandExpanded = t < kCollapse;
  m.islandOpacity = 1 - ramp(t, kFadeOut, kGone);
  const QStringList words = dictationSpoken().split(QLatin1Char(' '));
  if (t < kTranscribing) {
    m.step = S::recording;
    m.level = t < kFirstWords - 0.25 ? 0.06f : voiceLevel(t);
    if (t >= kFirstWords) {
      const int steps = int((t - kFirstWords) / kWordStep) + 1;
      m.partial = words.mid(0, std::min<int>(int(words.size()), steps * kWordsPerStep)).join(QLatin1Char(' '));
    }
  } else if (t < kCleaning) {
    m.step = S::transcribing;
    m.partial = dictationSpoken();
  } else if (t < kInjecting) {
    // The heard words stay until the cleanup's preview streams its own in; the row never
    // falls back to its empty placeholder on the way.
    m.step = S::cleaning;
    const QStringList cleaned = dictationCleaned().split(QLatin1Char(' '));
    const int steps = t < kCleanupWords ? 0 : int((t - kCleanupWords) / kWordStep) + 1;
    m.partial = steps == 0 ? dictationSpoken()
                           : cleaned.mid(0, std::min<int>(int(cleaned.size()), steps * 2 * kWordsPerStep))
                                 .join(QLatin1Char(' '));
  } else {
    m.step = S::added;
    m.partial = dictationCleaned();  // kept until the next take, as the app does
  }
  // The text lands as the island says so, and fades away as the clip starts over.
  m.editorTextOpacity = ramp(t, kInjecting + 0.05, kInjecting + 0.2) * (1 - ramp(t, kFadeOut, kGone));
  return m;
}

ContinuousMoment continuousAt(double t) {
  ContinuousMoment m;
  m.duration = 754 + t;
  m.speaker = int(t / 1.25) % 4;
  m.level = voiceLevel(t, m.speaker);
  return m;
}

MenuBarMoment menuBarAt(double t, const MenuBarTargets& at) {
  struct Key {
    double time;
    QPointF point;
  };
  const std::vector<Key> path{
      {0.0, at.rest},          {0.5, at.rest},         {1.2, at.meetingRow},  {3.5, at.meetingRow},
      {4.1, at.dictationRow},  {4.5, at.dictationRow}, {4.8, at.copyButton},  {5.3, at.copyButton},
      {5.9, at.rest},
  };
  MenuBarMoment m;
  m.pointer = path.back().point;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (t < path[i + 1].time) {
      const double f = ramp(t, path[i].time, path[i + 1].time);
      m.pointer = path[i].point + (path[i + 1].point - path[i].point) * f;
      break;
    }
  }
  m.clicked = t >= 5.0;
  m.secondsToMeeting = 3.0 - t;
  return m;
}

}  // namespace qv::tourclips
