#pragma once
// An updater that counts the checks asked of it.

#include "platform/software_updater.h"

namespace qv {

class RecordingUpdater final : public SoftwareUpdater {
public:
  int checks = 0;
  void checkForUpdates() override { ++checks; }
};

}  // namespace qv
