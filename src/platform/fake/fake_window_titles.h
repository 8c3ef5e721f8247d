#pragma once
// An active window that the test sets.

#include "platform/window_title.h"

namespace qv {

class FakeWindowTitles final : public WindowTitleSource {
public:
  std::optional<ActiveWindowInfo> active;
  std::optional<ActiveWindowInfo> activeWindow() const override { return active; }
};

}  // namespace qv
