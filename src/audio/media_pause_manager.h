#pragma once
// Resuming other applications' playback with the play key, but only when this
// application paused it: `didPauseMedia` records that. Nothing pauses playback yet, so
// the flag is set only by whoever does.

#include "platform/media_keys.h"

namespace qv {

// REQUIRES: main thread.
class MediaPauseManager {
public:
  explicit MediaPauseManager(MediaKeys& keys) : m_keys(keys) {}

  bool didPauseMedia = false;

  void postMediaKey(bool keyDown, std::uint32_t keyType) { m_keys.postMediaKey(keyDown, keyType); }
  // With the flag set: logs, presses and releases the play key, clears the flag.
  void resumeIfPaused();

private:
  MediaKeys& m_keys;
};

}  // namespace qv
