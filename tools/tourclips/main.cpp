// qv_tourclips: renders the welcome tour's preview clips from the application's own views.
//   qv_tourclips --out <folder> [--ffmpeg <path>] [--png <folder>]
// writes onboarding-dictation.mp4, onboarding-continuous.mp4 and onboarding-menubar.mp4 to
// the folder; --png also writes every frame as a PNG file, for looking at.
#include "clip_encoder.h"
#include "clip_scenes.h"
#include "clip_timeline.h"

#include "ui/kit/symbols.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The build log shows what failed, not the offscreen platform's notes about itself.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietMessages);
  // The views render offscreen; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qv::ui::installIconTheme();
  QString out;
  QString ffmpeg = QStringLiteral("ffmpeg");
  QString png;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == QLatin1String("--out") && hasValue) out = args[++i];
    else if (args[i] == QLatin1String("--ffmpeg") && hasValue) ffmpeg = args[++i];
    else if (args[i] == QLatin1String("--png") && hasValue) png = args[++i];
    else {
      std::fprintf(stderr, "usage: qv_tourclips --out <folder> [--ffmpeg <path>] [--png <folder>]\n");
      return 2;
    }
  }
  if (out.isEmpty() || !QDir().mkpath(out) || (!png.isEmpty() && !QDir().mkpath(png))) {
    std::fprintf(stderr, "qv_tourclips: cannot make the output folder\n");
    return 2;
  }
  using namespace qv::tourclips;
  struct Clip {
    const char* name;
    bool (*render)(const FrameSink&);
  };
  const Clip clips[] = {
      {"onboarding-dictation", renderDictationClip},
      {"onboarding-continuous", renderContinuousClip},
      {"onboarding-menubar", renderMenuBarClip},
  };
  // Each clip's encoder finishes while the next clip renders.
  std::vector<std::unique_ptr<ClipEncoder>> encoders;
  for (const Clip& clip : clips) {
    const QString name = QString::fromLatin1(clip.name);
    auto& encoder = *encoders.emplace_back(std::make_unique<ClipEncoder>(
        ffmpeg, QDir(out).filePath(name + QStringLiteral(".mp4")), QSize(kFrameWidth, kFrameHeight), kFramesPerSecond));
    if (!encoder.start()) {
      std::fprintf(stderr, "qv_tourclips: %s\n", qPrintable(encoder.error()));
      return 1;
    }
    int index = 0;
    const bool rendered = clip.render([&](const QImage& frame) {
      if (!png.isEmpty())
        frame.save(QDir(png).filePath(QStringLiteral("%1-%2.png").arg(name).arg(index, 3, 10, QLatin1Char('0'))));
      ++index;
      return encoder.write(frame);
    });
    if (!rendered) {
      std::fprintf(stderr, "qv_tourclips: %s: %s\n", clip.name, qPrintable(encoder.error()));
      return 1;
    }
    encoder.endInput();
  }
  for (std::size_t i = 0; i < encoders.size(); ++i) {
    if (!encoders[i]->finish()) {
      std::fprintf(stderr, "qv_tourclips: %s: %s\n", clips[i].name, qPrintable(encoders[i]->error()));
      return 1;
    }
    std::printf("wrote %s.mp4\n", clips[i].name);
  }
  return 0;
}
