#pragma once
// Owns the one floating panel of the notch overlay: shows it (creating it when needed),
// expands and collapses the island through DynamicIslandState, and removes the panel
// after a collapse-and-fade. Callers use show() and hide() only.

#include "platform/clock.h"
#include "ui/notch/notch_scale.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv::ui {

// The window the controller drives; the desktop one is a frameless, never-activated
// widget, tests use a fake that records the calls.
class NotchPanel {
public:
  virtual ~NotchPanel() = default;
  virtual bool isVisible() const = 0;
  virtual void setAlpha(double alpha) = 0;
  // False lets clicks pass through to the windows below.
  virtual void setReceivesMouse(bool on) = 0;
  // Shows and raises without taking focus or activating the application.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  // Takes the alpha to 0 over `seconds` with an ease-out curve, then calls `done`.
  virtual void fadeOut(double seconds, std::function<void()> done) = 0;
};

// Makes a panel with frame `frame` (top-left origin) hosting the root view.
using NotchPanelFactory = std::function<std::unique_ptr<NotchPanel>(const QRectF& frame, DynamicIslandState& island)>;

class RecordingOverlayController : public QObject {
  Q_OBJECT
public:
  // `clock` null: the kit's clock.
  explicit RecordingOverlayController(NotchPanelFactory factory, Clock* clock = nullptr, QObject* parent = nullptr);
  ~RecordingOverlayController() override;

  // The process's one controller, created on first use (its panel factory is set by the
  // application; until then show() logs and creates nothing).
  static RecordingOverlayController& shared();
  void setPanelFactory(NotchPanelFactory factory) { m_factory = std::move(factory); }

  // The application state the panel reads; show() does nothing without one.
  void setAppState(QObject* appState) { m_appState = appState; }
  // Whether the overlay needs clicks now (a meeting prompt or a continuous recording).
  void setNeedsOverlay(std::function<bool()> needs) { m_needsOverlay = std::move(needs); }

  void show();
  void hide();
  // Brings a visible panel's pass-through in line with the overlay's need for clicks now.
  void refreshReceivesMouse();

  DynamicIslandState& islandState() { return m_island; }
  NotchPanel* overlayWindow() const { return m_window.get(); }
  std::int64_t hideGeneration() const { return m_hideGeneration; }

  // Panel width and height at scale `s`.
  static QSizeF panelSize(double s);
  // Centred on `screen` and touching its top edge; the origin without a screen.
  static QRectF panelFrame(const std::optional<NotchScreen>& screen, double s);

private:
  bool needsOverlay() const { return m_needsOverlay ? m_needsOverlay() : false; }
  bool stepStillCurrent(std::int64_t generation, std::uint64_t panel) const;
  void fadeStep(std::int64_t generation, std::uint64_t panel);
  void finishHide(std::int64_t generation, std::uint64_t panel);

  NotchPanelFactory m_factory;
  Clock* m_clock;
  QPointer<QObject> m_appState;
  std::function<bool()> m_needsOverlay;
  DynamicIslandState m_island;
  std::unique_ptr<NotchPanel> m_window;
  // Identifies m_window: a delayed step acts only on the panel it was scheduled for.
  std::uint64_t m_windowSerial = 0;
  std::uint64_t m_nextSerial = 1;
  TimerId m_hideWorkItem = 0;
  std::int64_t m_hideGeneration = 0;
};

}  // namespace qv::ui
