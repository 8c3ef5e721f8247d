// The timeline of the tour's preview clips: the dictation goes through its steps in order
// and the words and the editor's text follow them (the live row never empties mid-take,
// which would flash its placeholder); each clip ends where it starts.
#include "clip_timeline.h"

#include <gtest/gtest.h>

namespace qv::tourclips {
namespace {

using S = DictationStep;

TEST(TourClipTimeline, TheDictationGoesThroughItsStepsInOrder) {
  struct Case {
    double t;
    S step;
    bool shown, expanded, words, editorText;
  };
  const std::vector<Case> cases{
      {0.0, S::idle, false, false, false, false},
      {0.5, S::recording, true, true, false, false},   // listening, no words yet
      {1.6, S::recording, true, true, true, false},    // the first words
      {3.3, S::transcribing, true, true, true, false},
      {3.7, S::cleaning, true, true, true, false},     // the heard words, until...
      {4.4, S::cleaning, true, true, true, false},     // ...the cleanup's preview replaces them
      {5.0, S::added, true, true, true, true},         // the text is in the editor
      {5.4, S::added, true, false, true, true},        // collapsing
      {5.95, S::idle, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const DictationMoment m = dictationAt(c.t);
    EXPECT_EQ(m.step, c.step);
    EXPECT_EQ(m.islandShown, c.shown);
    EXPECT_EQ(m.islandExpanded, c.expanded);
    EXPECT_EQ(!m.partial.isEmpty(), c.words);
    EXPECT_EQ(m.editorTextOpacity > 0.5, c.editorText);
  }
}

TEST(TourClipTimeline, LiveWordsGrowToTheSpokenSentenceAndTheLevelMoves) {
  QString last;
  float low = 1, high = 0;
  for (int frame = 0; frame < kDictationFrames; ++frame) {
    const DictationMoment m = dictationAt(double(frame) / kFramesPerSecond);
    if (m.step != S::idle && m.step != S::recording) {
      EXPECT_FALSE(m.partial.trimmed().isEmpty()) << frame;
    }
    if (m.step != S::recording) continue;
    EXPECT_TRUE(dictationSpoken().startsWith(m.partial)) << m.partial.toStdString();
    EXPECT_GE(m.partial.size(), last.size());
    last = m.partial;
    low = std::min(low, m.level);
    high = std::max(high, m.level);
  }
  EXPECT_EQ(last, dictationSpoken()) << "the whole sentence is heard before transcribing";
  EXPECT_EQ(dictationAt(4.5).partial, dictationCleaned()) << "the preview is whole before the text goes in";
  EXPECT_GT(high - low, 0.4f);
  EXPECT_LE(high, 1.0f);
}

TEST(TourClipTimeline, EachClipEndsWhereItStarts) {
  const double dictationEnd = double(kDictationFrames) / kFramesPerSecond;
  EXPECT_FALSE(dictationAt(dictationEnd - 0.01).islandShown);
  EXPECT_DOUBLE_EQ(dictationAt(dictationEnd - 0.01).editorTextOpacity, 0);

  const MenuBarTargets at{{-50, 100}, {150, 40}, {140, 200}, {280, 200}};
  const double menuBarEnd = double(kMenuBarFrames) / kFramesPerSecond;
  EXPECT_EQ(menuBarAt(0, at).pointer, at.rest);
  EXPECT_EQ(menuBarAt(menuBarEnd - 1.0 / kFramesPerSecond, at).pointer, at.rest);
  // The pointer is on the copy button when it clicks, and the meeting starts mid-clip.
  EXPECT_EQ(menuBarAt(5.0, at).pointer, at.copyButton);
  EXPECT_FALSE(menuBarAt(4.99, at).clicked);
  EXPECT_TRUE(menuBarAt(5.0, at).clicked);
  EXPECT_GT(menuBarAt(0, at).secondsToMeeting, 0);
  EXPECT_LE(menuBarAt(menuBarEnd, at).secondsToMeeting, 0);

  // The running time counts in seconds across the continuous clip.
  EXPECT_NEAR(continuousAt(4.5).duration - continuousAt(0).duration, 4.5, 1e-9);
}

}  // namespace
}  // namespace qv::tourclips
