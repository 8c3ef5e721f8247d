#include "ui/notch/overlay_controller.h"

#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <vector>

using namespace qv;
using namespace qv::ui;

namespace {

// Records every call; a fade stays open until the test completes it.
struct PanelLog {
  int created = 0;
  std::vector<QRectF> frames;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> fades;
};

class FakePanel final : public NotchPanel {
public:
  explicit FakePanel(PanelLog& log) : m_log(log) {}
  bool isVisible() const override { return m_visible; }
  void setAlpha(double a) override {
    alpha = a;
    m_log.calls.push_back("alpha " + std::to_string(a).substr(0, 3));
  }
  void setReceivesMouse(bool on) override {
    receivesMouse = on;
    m_log.calls.push_back(on ? "mouse on" : "mouse off");
  }
  void orderFront() override {
    m_visible = true;
    m_log.calls.push_back("front");
  }
  void orderOut() override {
    m_visible = false;
    m_log.calls.push_back("out");
  }
  void fadeOut(double seconds, std::function<void()> done) override {
    m_log.calls.push_back("fade " + std::to_string(seconds).substr(0, 3));
    m_log.fades.push_back(std::move(done));
  }
  double alpha = 1;
  bool receivesMouse = false;

private:
  PanelLog& m_log;
  bool m_visible = false;
};

struct Fixture : ::testing::Test {
  ManualClock clock;
  PanelLog log;
  QObject appState;
  bool needs = false;
  RecordingOverlayController controller{[this](const QRectF& frame, DynamicIslandState&) {
                                          ++log.created;
                                          log.frames.push_back(frame);
                                          return std::make_unique<FakePanel>(log);
                                        },
                                        &clock};
  void SetUp() override {
    controller.setAppState(&appState);
    controller.setNeedsOverlay([this] { return needs; });
  }
  FakePanel* panel() { return static_cast<FakePanel*>(controller.overlayWindow()); }
  int fadesStarted() const { return static_cast<int>(log.fades.size()); }
  // Completes the newest fade and lets its hop back onto the main loop run.
  void completeFade(std::size_t i) {
    log.fades.at(i)();
    clock.runDue();
  }
};

std::string captured(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(Fixture, TwoShowsMakeOnePanelAndTheSecondReuses) {
  const std::string out = captured([&] {
    controller.show();
    controller.islandState().setExpanded(true);  // the root view expands it once shown
    controller.islandState().setExpanded(false);
    controller.show();
  });
  EXPECT_EQ(out,
            "Quorvel: show() called\nQuorvel: show() - creating window\n"
            "Quorvel: show() called\nQuorvel: show() - reusing window\n");
  EXPECT_EQ(log.created, 1);
  EXPECT_TRUE(controller.islandState().isVisible());
  EXPECT_TRUE(controller.islandState().isExpanded());
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(panel()->isVisible());
}

TEST_F(Fixture, NewPanelStartsCollapsedAndClickThroughFollowsTheStateAtEachShow) {
  controller.islandState().setExpanded(true);
  captured([&] { controller.show(); });
  EXPECT_TRUE(controller.islandState().isVisible());
  EXPECT_FALSE(controller.islandState().isExpanded());
  EXPECT_FALSE(panel()->receivesMouse);  // a dictation: clicks pass through
  needs = true;
  EXPECT_FALSE(panel()->receivesMouse);  // not updated between shows
  captured([&] { controller.show(); });
  EXPECT_TRUE(panel()->receivesMouse);
  needs = false;
  captured([&] { controller.show(); });
  EXPECT_FALSE(panel()->receivesMouse);
}

TEST_F(Fixture, ARefreshFollowsTheNeedForClicksOnAVisiblePanelOnly) {
  controller.refreshReceivesMouse();  // no panel: nothing to do
  captured([&] { controller.show(); });
  const std::size_t before = log.calls.size();
  needs = true;
  controller.refreshReceivesMouse();
  EXPECT_TRUE(panel()->receivesMouse);
  needs = false;
  controller.refreshReceivesMouse();
  EXPECT_FALSE(panel()->receivesMouse);
  EXPECT_EQ(std::vector<std::string>(log.calls.begin() + std::ptrdiff_t(before), log.calls.end()),
            (std::vector<std::string>{"mouse on", "mouse off"}));
  panel()->orderOut();
  needs = true;
  controller.refreshReceivesMouse();
  EXPECT_FALSE(panel()->receivesMouse);
}

TEST_F(Fixture, FullHideSequenceAndItsLines) {
  captured([&] { controller.show(); });
  controller.islandState().setExpanded(true);
  const std::string out = captured([&] {
    controller.hide();
    EXPECT_FALSE(controller.islandState().isExpanded());
    EXPECT_TRUE(controller.islandState().isVisible());
    clock.advance(299);
    EXPECT_EQ(fadesStarted(), 0);
    clock.advance(1);
    ASSERT_EQ(fadesStarted(), 1);
    EXPECT_EQ(log.calls.back(), "fade 0.2");
    EXPECT_NE(controller.overlayWindow(), nullptr);
    log.fades[0]();
    EXPECT_NE(controller.overlayWindow(), nullptr);  // removal waits for the hop
    clock.runDue();
  });
  EXPECT_EQ(out, "Quorvel: hide() called\nQuorvel: hide() - window removed\n");
  EXPECT_EQ(controller.overlayWindow(), nullptr);
  EXPECT_FALSE(controller.islandState().isVisible());
  EXPECT_FALSE(controller.islandState().isExpanded());
  // Ordered out, then alpha back to 1 for the next time.
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[log.calls.size() - 2], "out");
  EXPECT_EQ(log.calls.back(), "alpha 1.0");
}

TEST_F(Fixture, ShowWithinTheCollapseNeverFades) {
  captured([&] { controller.show(); });
  captured([&] {
    controller.hide();
    clock.advance(200);
    controller.show();
  });
  clock.advance(2000);
  EXPECT_EQ(fadesStarted(), 0);
  EXPECT_EQ(log.created, 1);
  EXPECT_TRUE(controller.islandState().isExpanded());
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(Fixture, ShowDuringTheFadeKeepsThePanelAndTheStaleCompletionDoesNothing) {
  captured([&] { controller.show(); });
  captured([&] {
    controller.hide();
    clock.advance(400);
  });
  ASSERT_EQ(fadesStarted(), 1);
  const std::string out = captured([&] {
    controller.show();
    completeFade(0);
  });
  EXPECT_EQ(out, "Quorvel: show() called\nQuorvel: show() - reusing window\n");
  ASSERT_NE(panel(), nullptr);
  EXPECT_DOUBLE_EQ(panel()->alpha, 1.0);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_TRUE(controller.islandState().isVisible());
  EXPECT_EQ(log.created, 1);
}

TEST_F(Fixture, SecondHideRestartsTheSequenceFromItsOwnCall) {
  captured([&] { controller.show(); });
  captured([&] {
    controller.hide();
    clock.advance(200);
    controller.hide();
    clock.advance(299);  // 0.5 s after the first, 0.299 s after the second
  });
  EXPECT_EQ(fadesStarted(), 0);
  clock.advance(1);
  EXPECT_EQ(fadesStarted(), 1);
  const std::string out = captured([&] { completeFade(0); });
  EXPECT_EQ(out, "Quorvel: hide() - window removed\n");
}

TEST_F(Fixture, AStaleFadeOfAReplacedPanelDoesNothing) {
  captured([&] { controller.show(); });
  captured([&] {
    controller.hide();
    clock.advance(300);
  });
  ASSERT_EQ(fadesStarted(), 1);
  // The panel is gone from the screen (say the desktop unmapped it): the next show
  // replaces it, and the old fade's completion must not touch the new one.
  panel()->orderOut();
  captured([&] { controller.show(); });
  EXPECT_EQ(log.created, 2);
  const std::string out = captured([&] { completeFade(0); });
  EXPECT_EQ(out, "");
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_TRUE(controller.islandState().isVisible());
}

TEST_F(Fixture, NoAppStateAndNoWindow) {
  RecordingOverlayController bare([&](const QRectF&, DynamicIslandState&) {
    ++log.created;
    return std::make_unique<FakePanel>(log);
  },
                                  &clock);
  EXPECT_EQ(captured([&] { bare.hide(); }), "Quorvel: hide() called\nQuorvel: hide() - no window\n");
  EXPECT_EQ(bare.hideGeneration(), 0);
  EXPECT_EQ(captured([&] { bare.show(); }), "Quorvel: show() - no appState\n");
  EXPECT_EQ(log.created, 0);

  // A show without state leaves a pending hide running.
  auto state = std::make_unique<QObject>();
  bare.setAppState(state.get());
  captured([&] {
    bare.show();
    bare.hide();
  });
  state.reset();
  captured([&] { bare.show(); });
  clock.advance(300);
  ASSERT_EQ(fadesStarted(), 1);
  EXPECT_EQ(captured([&] { completeFade(0); }), "Quorvel: hide() - window removed\n");
}

TEST_F(Fixture, PanelSizeAndPlace) {
  EXPECT_EQ(RecordingOverlayController::panelSize(1.0), QSizeF(430, 85));
  EXPECT_EQ(RecordingOverlayController::panelSize(0.8), QSizeF(430, 68));
  EXPECT_NEAR(RecordingOverlayController::panelSize(200.0 / 180.0).width(), 477.8, 0.1);
  EXPECT_NEAR(RecordingOverlayController::panelSize(200.0 / 180.0).height(), 94.4, 0.1);
  EXPECT_EQ(RecordingOverlayController::panelSize(1.4), QSizeF(602, 119));
  const NotchScreen wide{QRectF(100, 0, 2560, 1440), std::nullopt, std::nullopt};
  EXPECT_EQ(RecordingOverlayController::panelFrame(wide, 1.4), QRectF(100 + 1280 - 301, 0, 602, 119));
  EXPECT_EQ(RecordingOverlayController::panelFrame(std::nullopt, 1.0), QRectF(0, 0, 430, 85));

  setNotchScreenProvider([] { return std::optional<NotchScreen>(NotchScreen{QRectF(0, 0, 1512, 982), {}, {}}); });
  captured([&] { controller.show(); });
  setNotchScreenProvider({});
  ASSERT_EQ(log.frames.size(), 1u);
  EXPECT_EQ(log.frames[0], QRectF(541, 0, 430, 85));
}
