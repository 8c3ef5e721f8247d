#pragma once
// The application's windows through Qt Widgets.

#include "app/services.h"

namespace qv {

class QtAppWindows final : public AppWindows {
public:
  // Later windows are shown with a taskbar entry too; the tray owner reads this.
  bool isRegular() const { return m_regular; }

  void setActivationPolicyRegular() override;
  void setActivationPolicyAccessory() override;
  // The window type a new top-level window gets under the current policy.
  Qt::WindowType windowType() const { return m_regular ? Qt::Window : Qt::Tool; }
  void activateIgnoringOtherApps() override;
  void bringWindowsToFront(const QString& title) override;
  void lowerWindows(const QString& title) override;
  // A non-modal message box; the text is shown as plain text.
  void showNotice(const QString& title, const QString& text) override;

private:
  bool m_regular = false;
};

}  // namespace qv
