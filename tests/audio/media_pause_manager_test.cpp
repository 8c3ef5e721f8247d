#include "audio/media_pause_manager.h"
#include "base/app_log.h"
#include "platform/fake/capturing_log_sink.h"
#include "platform/fake/recording_media_keys.h"

#include <gtest/gtest.h>

using namespace qv;
using Event = RecordingMediaKeys::Event;

TEST(MediaPause, ResumePressesPlayOnceOnlyWhenThisAppPaused) {
  CapturingLogSink log;
  setAppLogSink(&log);
  RecordingMediaKeys keys;
  MediaPauseManager media(keys);

  media.resumeIfPaused();
  EXPECT_TRUE(keys.events.empty());
  EXPECT_TRUE(log.lines().isEmpty());

  media.didPauseMedia = true;
  media.resumeIfPaused();
  EXPECT_EQ(keys.events, (std::vector<Event>{{true, kMediaKeyPlay}, {false, kMediaKeyPlay}}));
  EXPECT_EQ(log.lines(), QStringList{"MediaPause: sending play"});
  EXPECT_FALSE(media.didPauseMedia);

  media.resumeIfPaused();
  EXPECT_EQ(keys.events.size(), 2u) << "the flag is cleared: a second resume posts nothing";
  setAppLogSink(nullptr);
}
