#pragma once
// Media keys as other applications' players see them: pressing one acts on their
// playback. Only the play key is mapped.

#include <cstdint>

namespace qv {

inline constexpr std::uint32_t kMediaKeyPlay = 16;

class MediaKeys {
public:
  virtual ~MediaKeys() = default;
  // One key event: down (true) or up. Returns at once; the players are told
  // asynchronously. Keys that are not mapped are ignored.
  // REQUIRES: main thread.
  virtual void postMediaKey(bool keyDown, std::uint32_t keyType) = 0;
};

}  // namespace qv
