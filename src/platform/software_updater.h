#pragma once
// The software-update framework as the application sees it: an interactive check that
// shows the framework's own windows. Until an updater is installed the application has
// none, and the menu-bar window says that checking is not available.

namespace qv {

class SoftwareUpdater {
public:
  virtual ~SoftwareUpdater() = default;
  // Starts the check and returns at once.
  virtual void checkForUpdates() = 0;
};

}  // namespace qv
