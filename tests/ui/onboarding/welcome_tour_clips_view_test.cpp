// The welcome tour's cards with the clips the build renders from the views: each card
// finds its clip, plays it (frames keep arriving and change) and draws the frames over
// its placeholder.
#include "ui/onboarding/welcome_tour_card.h"

#include "scoped_env.h"
#include "test_skips.h"
#include "ui/kit/screenshot.h"

#include <QMediaPlayer>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qv::ui::onboarding {
namespace {

#ifndef QV_TOUR_CLIP_DIR
TEST(WelcomeTourClips, EachCardPlaysItsClip) {
  QV_SKIP_MISSING("ffmpeg was not found at configure time, so the build made no clips");
}
#else
// The share of pixels that differ clearly between two images of the same size.
double differingShare(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  if (x.size() != y.size() || x.isNull()) return 1;
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      if (std::abs(qGray(p[col]) - qGray(q[col])) > 24) ++differing;
  }
  return double(differing) / (qint64(x.width()) * x.height());
}

// The media backend starts once per process and probes the audio devices: GStreamer's
// PulseAudio provider leaks its context there, which is not the cards' to free.
void startMediaBackend() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler notOurs;
#endif
  QMediaPlayer first;
}

TEST(WelcomeTourClips, EachCardPlaysItsClip) {
  test::ScopedEnv videos("QV_VIDEO_DIR", QByteArray(QV_TOUR_CLIP_DIR));
  startMediaBackend();
  struct Case {
    const char* name;
    std::function<std::unique_ptr<WelcomeTourCard>()> make;
  };
  const std::vector<Case> cases{
      {"dictation", [] { return std::make_unique<DictationPreviewCard>(); }},
      {"continuous", [] { return std::make_unique<ContinuousPreviewCard>(); }},
      {"menubar", [] { return std::make_unique<MenuBarPreviewCard>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QImage> frames;  // outlives the card, which may hand over a last frame as it goes
    testing::internal::CaptureStdout();
    std::unique_ptr<WelcomeTourCard> card = c.make();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the clip is found";
    auto* player = qobject_cast<LoopingVideoPlayer*>(card->content());
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->hasPlayer());
    auto* sink = player->findChild<QVideoSink*>();
    ASSERT_NE(sink, nullptr);
    QObject::connect(sink, &QVideoSink::videoFrameChanged, sink, [&](const QVideoFrame& f) {
      if (frames.size() < 200) frames.push_back(f.toImage());
    });
    card->resize(480, 286);
    const QImage placeholder = renderWidget(card.get());

    // A second of playing: many frames, the size they were made at, and not all alike.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 24; }, 15000))
        << frames.size() << " frames arrived";
    EXPECT_EQ(frames.front().size(), QSize(960, 572));
    double moved = 0;
    for (const QImage& f : frames) moved = std::max(moved, differingShare(frames.front(), f));
    EXPECT_GT(moved, 0.0005) << "the clip moves";

    // The card is as large as the frames at twice the density: it shows the latest whole.
    const QImage playing = renderWidget(card.get());
    EXPECT_LT(differingShare(frames.back(), playing), 0.01) << "the card shows the clip's frame";
    EXPECT_GT(differingShare(placeholder, playing), 0.03) << "...over its placeholder";
    saveScreenshot(playing, QStringLiteral("tour_card_%1_playing").arg(QLatin1String(c.name)));
  }
}
#endif

}  // namespace
}  // namespace qv::ui::onboarding
