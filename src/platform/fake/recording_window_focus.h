#pragma once
// Records the windows it is asked to focus.

#include "platform/window_focus.h"

#include <vector>

namespace qv {

class RecordingWindowFocus final : public WindowFocus {
public:
  std::vector<quint64> activated;
  bool activate(quint64 windowId) override {
    activated.push_back(windowId);
    return true;
  }
};

}  // namespace qv
