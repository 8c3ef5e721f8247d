#pragma once
// Media keys that only record what was posted.

#include "platform/media_keys.h"

#include <vector>

namespace qv {

class RecordingMediaKeys final : public MediaKeys {
public:
  struct Event {
    bool keyDown;
    std::uint32_t keyType;
    bool operator==(const Event&) const = default;
  };
  void postMediaKey(bool keyDown, std::uint32_t keyType) override { events.push_back({keyDown, keyType}); }
  std::vector<Event> events;
};

}  // namespace qv
