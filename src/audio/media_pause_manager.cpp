#include "audio/media_pause_manager.h"

#include "base/app_log.h"

namespace qv {

void MediaPauseManager::resumeIfPaused() {
  if (!didPauseMedia) return;
  appLog(QStringLiteral("MediaPause: sending play"));
  postMediaKey(true, kMediaKeyPlay);
  postMediaKey(false, kMediaKeyPlay);
  didPauseMedia = false;
}

}  // namespace qv
