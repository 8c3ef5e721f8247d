// The window's very first paint in a fresh process already has the symbols that come
// from the icon theme (the header's clock is the first one drawn).
#include "ui/menubar/menubar_view.h"

#include "platform/fake/manual_clock.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace qv::ui::menubar {
namespace {

TEST(MenuBarFirstPaint, ThemeSymbolsDrawnBeforeAnyOther) {
  ManualClock clock;
  MenuBarView view(clock, nullptr, MenuBarActions{});
  view.resize(view.sizeHint());
  QWidget* symbol = view.findChild<QWidget*>(QStringLiteral("clock"));
  ASSERT_NE(symbol, nullptr);
  const QImage shot = view.grab().toImage();
  const QRect r(symbol->mapTo(&view, QPoint(0, 0)), symbol->size());
  const QColor background = shot.pixelColor(r.topLeft());
  int inked = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (shot.pixelColor(x, y) != background) ++inked;
  EXPECT_GT(inked, 10) << "the clock symbol is missing from the first paint";
}

}  // namespace
}  // namespace qv::ui::menubar
