// The notch overlay is linked to the state once, by the first set-up, before any take
// can start.

#include "app_fixture.h"
#include "event_loop.h"

#include <gtest/gtest.h>

namespace qv::app_overlay_link_test {
namespace {

TEST(OverlayLink, TheFirstSetUpLinksTheOverlayOnceAfterTheHotkeys) {
  test::AppFixture f;
  f.probes.sourceOpens = true;
  f.probes.accessibility = true;
  int links = 0;
  bool hotkeysReady = false;
  AppState* linked = nullptr;
  f.configureOverlay = [&](AppState& s) {
    ++links;
    linked = &s;
    hotkeysReady = s.hasConfiguredShortcutMonitors;
  };
  auto state = f.makeState();
  for (const char* reason : {"launch", "onboarding"}) {
    auto run = state->setup(QString::fromLatin1(reason));
    test::waitFor(run);
    test::drainEvents();
  }
  EXPECT_EQ(links, 1);
  EXPECT_EQ(linked, state.get());
  EXPECT_TRUE(hotkeysReady);
  EXPECT_TRUE(state->hasConfiguredOverlay);
  while (f.speech->gate.open() || f.llm->gate.open()) test::drainEvents();
  test::drainEvents();
}

}  // namespace
}  // namespace qv::app_overlay_link_test
