#include "ui/notch/overlay_controller.h"

#include "ui/kit/kit_clock.h"

#include <algorithm>
#include <cstdio>

namespace qv::ui {

namespace {
// Diagnostic lines go to standard output, one line each, flushed so they interleave
// with other output in order.
void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
constexpr std::int64_t kCollapseMs = 300;
constexpr double kFadeSeconds = 0.2;
}  // namespace

RecordingOverlayController::RecordingOverlayController(NotchPanelFactory factory, Clock* clock, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)), m_clock(clock ? clock : &kitClock()) {}

RecordingOverlayController::~RecordingOverlayController() {
  if (m_hideWorkItem) m_clock->cancel(m_hideWorkItem);
}

RecordingOverlayController& RecordingOverlayController::shared() {
  // Never released: panels and delayed steps may outlive any owner.
  static auto* instance = new RecordingOverlayController({});
  return *instance;
}

QSizeF RecordingOverlayController::panelSize(double s) { return {std::max(430.0, 430.0 * s), 85.0 * s}; }

QRectF RecordingOverlayController::panelFrame(const std::optional<NotchScreen>& screen, double s) {
  const QSizeF size = panelSize(s);
  if (!screen) return {QPointF(0, 0), size};
  const QRectF& f = screen->frame;
  return {QPointF(f.center().x() - size.width() / 2, f.top()), size};
}

void RecordingOverlayController::show() {
  if (!m_appState) {
    say("Quorvel: show() - no appState");
    return;
  }
  say("Quorvel: show() called");
  ++m_hideGeneration;
  if (m_hideWorkItem) m_clock->cancel(m_hideWorkItem);
  m_hideWorkItem = 0;

  if (m_window && m_window->isVisible()) {
    m_window->setAlpha(1.0);
    m_window->setReceivesMouse(needsOverlay());
    m_island.setExpanded(true);
    say("Quorvel: show() - reusing window");
    return;
  }
  if (m_window) m_window->orderOut();
  m_window.reset();

  say("Quorvel: show() - creating window");
  m_island.setVisible(true);
  m_island.setExpanded(false);
  if (!m_factory) return;
  const auto screen = mainNotchScreen();
  const double s = notchScale(screen);
  auto panel = m_factory(panelFrame(screen, s), m_island);
  if (!panel) return;
  panel->setAlpha(1.0);
  panel->setReceivesMouse(needsOverlay());
  panel->orderFront();
  m_window = std::move(panel);
  m_windowSerial = m_nextSerial++;
}

void RecordingOverlayController::hide() {
  say("Quorvel: hide() called");
  if (!m_window) {
    say("Quorvel: hide() - no window");
    return;
  }
  const std::int64_t g = ++m_hideGeneration;
  if (m_hideWorkItem) m_clock->cancel(m_hideWorkItem);
  m_island.setExpanded(false);
  const std::uint64_t panel = m_windowSerial;
  QPointer<RecordingOverlayController> self(this);
  m_hideWorkItem = m_clock->schedule(kCollapseMs, this, [self, g, panel] {
    if (self) self->fadeStep(g, panel);
  });
}

void RecordingOverlayController::refreshReceivesMouse() {
  if (m_window && m_window->isVisible()) m_window->setReceivesMouse(needsOverlay());
}

bool RecordingOverlayController::stepStillCurrent(std::int64_t generation, std::uint64_t panel) const {
  return m_hideGeneration == generation && m_window && m_windowSerial == panel;
}

void RecordingOverlayController::fadeStep(std::int64_t generation, std::uint64_t panel) {
  m_hideWorkItem = 0;
  if (!stepStillCurrent(generation, panel)) return;
  QPointer<RecordingOverlayController> self(this);
  m_window->fadeOut(kFadeSeconds, [self, generation, panel] {
    if (!self) return;
    // The completion hops back onto the main loop before it acts.
    self->m_clock->schedule(0, self, [self, generation, panel] {
      if (self) self->finishHide(generation, panel);
    });
  });
}

void RecordingOverlayController::finishHide(std::int64_t generation, std::uint64_t panel) {
  if (!stepStillCurrent(generation, panel)) return;
  m_island.setVisible(false);
  m_window->orderOut();
  m_window->setAlpha(1.0);
  m_window.reset();
  m_hideWorkItem = 0;
  say("Quorvel: hide() - window removed");
}

}  // namespace qv::ui
