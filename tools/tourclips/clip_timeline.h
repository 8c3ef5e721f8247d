#pragma once
// What each of the welcome tour's preview clips shows at a given time: the steps of a
// dictation, the running time of a meeting recording, where the pointer is over the
// menu-bar window. Pure values; the scenes turn them into frames.

#include <QPointF>
#include <QString>

namespace qv::tourclips {

inline constexpr int kFramesPerSecond = 24;
// Twice the tour card's 480 x 286 points.
inline constexpr int kFrameWidth = 960;
inline constexpr int kFrameHeight = 572;

// The length of each clip, in frames.
inline constexpr int kDictationFrames = 6 * kFramesPerSecond;
inline constexpr int kContinuousFrames = 5 * kFramesPerSecond;
inline constexpr int kMenuBarFrames = 6 * kFramesPerSecond;

// A speaking voice's level in 0..1 at `seconds`: syllable-like bumps with short pauses,
// the same for the same `voice` every time.
float voiceLevel(double seconds, int voice = 0);

// The dictated sentence as heard (live words) and as cleaned up for the editor.
QString dictationSpoken();
QString dictationCleaned();

// The take's steps, as the notch shows them.
enum class DictationStep { idle, recording, transcribing, cleaning, added };

struct DictationMoment {
  DictationStep step = DictationStep::idle;
  QString partial;  // the live words so far, then the cleanup's preview
  float level = 0;
  bool islandShown = false;      // the panel is on screen
  bool islandExpanded = false;   // ...and open
  double islandOpacity = 0;      // the panel's fade as it goes away
  double editorTextOpacity = 0;  // the dictated sentence in the editor
};
// The dictation clip at `seconds` from its start (0 .. length).
DictationMoment dictationAt(double seconds);

struct ContinuousMoment {
  double duration = 0;  // the recording's running time, seconds
  float level = 0;
  int speaker = 0;  // which of the call's four people talks now
};
ContinuousMoment continuousAt(double seconds);

// The menu-bar clip. Points of the pointer are in the window's own coordinates, given
// by where its rows are.
struct MenuBarTargets {
  QPointF rest;          // where the pointer waits at the start and the end
  QPointF meetingRow;    // the first upcoming meeting
  QPointF dictationRow;  // the latest dictation
  QPointF copyButton;    // that row's copy button
};
struct MenuBarMoment {
  QPointF pointer;
  bool clicked = false;         // the copy button has been pressed
  double secondsToMeeting = 0;  // until the first meeting starts; <= 0 once it runs
};
MenuBarMoment menuBarAt(double seconds, const MenuBarTargets& targets);

}  // namespace qv::tourclips
