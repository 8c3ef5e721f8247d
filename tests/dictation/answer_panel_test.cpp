#include "dictation/answer_panel.h"

#include <gtest/gtest.h>

namespace qv::dictation {
namespace {

const BottomLeftRect kVisible{0, 0, 1440, 875};

struct PlacementCase {
  const char* name;
  QPointF mouse;
  BottomLeftRect visible;
  BottomLeftRect frame;
  bool growsUpward;
};

TEST(AnswerPanelPlacement, BesideThePointer) {
  const PlacementCase cases[] = {
      {"near the bottom: bottom edge 10 above the pointer", {700, 100}, kVisible, {500, 110, 400, 100}, true},
      {"just under 250 from the bottom still grows upward", {700, 249.5}, kVisible, {500, 259.5, 400, 100}, true},
      {"250 from the bottom grows downward", {700, 250}, kVisible, {500, 140, 400, 100}, false},
      {"higher up: top edge 10 below the pointer", {700, 600}, kVisible, {500, 490, 400, 100}, false},
      {"right edge: 10 inside the visible frame", {1439, 600}, kVisible, {1030, 490, 400, 100}, false},
      {"left edge: 10 inside the visible frame", {0, 600}, kVisible, {10, 490, 400, 100}, false},
      {"narrow screen: the left margin wins", {150, 600}, {0, 0, 300, 875}, {10, 490, 400, 100}, false},
      {"low screen: the top stays inside", {400, 190}, {0, 0, 800, 200}, {200, 100, 400, 100}, true},
      {"visible frame above a dock", {700, 255}, {0, 200, 1440, 675}, {500, 265, 400, 100}, true},
      {"second screen to the right", {2000, 700}, {1440, 0, 1920, 1050}, {1800, 590, 400, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = placeAnswerPanel(c.mouse, c.visible);
    EXPECT_EQ(p.frame, c.frame);
    EXPECT_EQ(p.growsUpward, c.growsUpward);
  }
}

TEST(AnswerPanelHeight, TargetFollowsTheText) {
  struct Case {
    const char* name;
    QString text;
    int height;
  };
  const Case cases[] = {
      {"empty text is one line", "", 100},
      {"one line of 89 characters", QString(89, 'a'), 100},
      {"one line of 100 characters", QString(100, 'a'), 110},
      {"three short lines", "a\nb\nc", 130},
      {"a trailing line break adds a line", "a\n", 110},
      {"ten lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 270},
      {"22 lines reach the limit", QString(21, '\n'), 500},
      {"one line of 990 characters", QString(990, 'a'), 500},
      // 90 flags are 360 code units but 90 characters: two estimated lines.
      {"characters are user-perceived", QString::fromUtf8("\U0001F1E9\U0001F1EA").repeated(90), 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answerPanelTargetHeight(c.text), c.height);
  }
}

TEST(AnswerPanelHeight, FitKeepsTheFixedEdge) {
  const QString longText(2000, 'a');
  struct Case {
    const char* name;
    BottomLeftRect frame;
    bool growsUpward;
    QString text;
    BottomLeftRect fitted;
  };
  const Case cases[] = {
      {"upward: bottom edge fixed", {500, 110, 400, 100}, true, longText, {500, 110, 400, 500}},
      {"upward with little room: never below 100", {500, 800, 400, 100}, true, longText, {500, 800, 400, 100}},
      {"upward, limited by the top of the screen", {500, 500, 400, 100}, true, longText, {500, 500, 400, 365}},
      {"downward: top edge fixed", {500, 490, 400, 100}, false, longText, {500, 90, 400, 500}},
      {"downward with little room: never below 100", {500, 0, 400, 60}, false, longText, {500, -40, 400, 100}},
      {"downward, limited by the bottom", {500, 40, 400, 110}, false, longText, {500, 10, 400, 140}},
      {"shrinks back for a short text", {500, 90, 400, 500}, false, "short", {500, 490, 400, 100}},
      {"width goes back to 400", {500, 110, 380, 100}, true, "short", {500, 110, 400, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitAnswerPanelHeight(c.frame, c.growsUpward, kVisible, c.text), c.fitted);
  }
}

TEST(AnswerPanelScreens, PointerPicksTheScreen) {
  const std::vector<AnswerPanelScreen> screens = {
      {{0, 0, 1440, 900}, {0, 0, 1440, 875}},
      {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}},
  };
  EXPECT_EQ(screenIndexFor(screens, 0, {100, 100}), 0);
  EXPECT_EQ(screenIndexFor(screens, 0, {1500, 100}), 1);
  // x at maxX belongs to the next screen; y at minY to none, y at maxY to the screen.
  EXPECT_EQ(screenIndexFor(screens, 0, {1440, 100}), 1);
  EXPECT_EQ(screenIndexFor(screens, 1, {100, 0}), 1);
  EXPECT_EQ(screenIndexFor(screens, 1, {100, 900}), 0);
  // Outside every screen: the main screen.
  EXPECT_EQ(screenIndexFor(screens, 1, {-50, 100}), 1);
  EXPECT_EQ(screenIndexFor({}, 0, {0, 0}), -1);
}

TEST(AnswerPanelScreens, ConversionAtTheBoundary) {
  // Primary screen 1440x900 in Qt coordinates, a 25-point top bar.
  const ScreenSpace s{900};
  EXPECT_EQ(s.toBottomLeft(QPointF(100, 50)), QPointF(100, 850));
  EXPECT_EQ(s.toBottomLeft(QRectF(0, 25, 1440, 875)), (BottomLeftRect{0, 0, 1440, 875}));
  const BottomLeftRect panel{500, 110, 400, 100};
  EXPECT_EQ(s.toTopLeft(panel), QRectF(500, 690, 400, 100));
  EXPECT_EQ(s.toBottomLeft(s.toTopLeft(panel)), panel);
  // A screen above the primary one has negative Qt y and bottom-left y above 900.
  EXPECT_EQ(s.toBottomLeft(QRectF(0, -1080, 1920, 1080)), (BottomLeftRect{0, 900, 1920, 1080}));
}

}  // namespace
}  // namespace qv::dictation
