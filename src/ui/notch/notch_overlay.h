#pragma once
// The notch overlay as the application uses it: the shared controller with desktop
// panels that draw the application state's notch state, taking clicks only while a
// meeting prompt or a meeting recording has a button to press.

#include "app/dictation_services.h"
#include "ui/notch/app_notch_state.h"
#include "ui/notch/notch_island.h"

#include <QPointer>

namespace qv {
class AppState;
}

namespace qv::ui {

class NotchPanelWindow;

struct NotchOverlayLinks {
  NotchStateReaders readers;
  // What the rows' buttons do; an empty action does nothing.
  NotchDynamicIslandActions actions;
};

// `given` with its empty actions filled from `state`: the stop button stops the meeting
// recording through the state's recording control; an action left empty does nothing.
NotchDynamicIslandActions overlayActions(AppState& state, NotchDynamicIslandActions given);

class NotchOverlay final : public QObject, public RecordingOverlay {
  Q_OBJECT
public:
  NotchOverlay();
  ~NotchOverlay() override;
  // Gives the shared controller `state`; the first call wins.
  void attach(AppState& state, NotchOverlayLinks links = {});
  void show() override;
  void hide() override;

  // The panel on screen now, if any.
  NotchPanelWindow* panel() const;

private:
  void refresh();

  QPointer<AppState> m_state;
  QPointer<NotchPanelWindow> m_panel;
  bool m_needsOverlay = false;
};

}  // namespace qv::ui
