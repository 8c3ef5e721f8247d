#pragma once
// The settings' button for a global shortcut: it shows the current key combination; a
// click records the next one (Escape cancels, Backspace or Delete goes back to the
// default) and stores it, and the desktop-wide grab follows at once.
//
// REQUIRES: main thread.

#include <QPushButton>
#include <QString>
#include <optional>

#include "platform/global_shortcut.h"

class QKeyEvent;

namespace qv {

class GlobalShortcuts;

// "Ctrl+Shift+T" and the like; empty for none or a key with no name here.
QString shortcutText(const std::optional<KeyShortcut>& shortcut);
// The shortcut a key press records; none for modifier keys, keys without a Mac key code,
// and keys a global grab must not take alone (anything but F1-F12 needs Control, Alt or
// Super, or typing would be stolen).
std::optional<KeyShortcut> shortcutFromKeyPress(int qtKey, Qt::KeyboardModifiers modifiers);

class ShortcutRecorder : public QPushButton {
  Q_OBJECT
public:
  ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent = nullptr);
  bool isRecording() const { return m_recording; }

signals:
  void shortcutChanged();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  void startRecording();
  void finishRecording();
  void showCurrent();

  GlobalShortcuts& m_shortcuts;
  QString m_name;
  bool m_recording = false;
};

}  // namespace qv
