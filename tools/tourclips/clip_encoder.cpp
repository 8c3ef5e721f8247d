#include "clip_encoder.h"

#include <QFile>

namespace qv::tourclips {

ClipEncoder::ClipEncoder(QString ffmpeg, QString outputPath, QSize frameSize, int framesPerSecond)
    : m_ffmpeg(std::move(ffmpeg)),
      m_output(std::move(outputPath)),
      m_partial(m_output + QStringLiteral(".part")),
      m_size(frameSize),
      m_fps(framesPerSecond) {}

ClipEncoder::~ClipEncoder() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished();
  }
  QFile::remove(m_partial);
}

bool ClipEncoder::start() {
  QFile::remove(m_partial);
  const QStringList args{
      QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
      QStringLiteral("-y"),
      // Raw frames on standard input.
      QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
      QStringLiteral("-s"), QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height()),
      QStringLiteral("-r"), QString::number(m_fps), QStringLiteral("-i"), QStringLiteral("-"),
      // Flat dark scenes: constant quality 40 keeps each clip small and the text sharp. The
      // real-time preset encodes in half the time of the "good" one at about the same size,
      // and two threads keep a build on a small machine from waiting on it.
      QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
      QStringLiteral("-crf"), QStringLiteral("40"), QStringLiteral("-b:v"), QStringLiteral("0"),
      QStringLiteral("-deadline"), QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("7"),
      QStringLiteral("-row-mt"), QStringLiteral("1"), QStringLiteral("-threads"), QStringLiteral("2"),
      QStringLiteral("-an"),
      QStringLiteral("-f"), QStringLiteral("mp4"), m_partial};
  // ffmpeg's own messages go to our standard error, so a failed build says why.
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.setStandardOutputFile(QProcess::nullDevice());
  m_process.start(m_ffmpeg, args);
  if (!m_process.waitForStarted()) {
    m_error = QStringLiteral("cannot run %1: %2").arg(m_ffmpeg, m_process.errorString());
    return false;
  }
  return true;
}

bool ClipEncoder::write(const QImage& frame) {
  if (frame.size() != m_size) {
    m_error = QStringLiteral("frame of %1x%2, expected %3x%4")
                  .arg(frame.width()).arg(frame.height()).arg(m_size.width()).arg(m_size.height());
    return false;
  }
  // RGB32 and ARGB32 pixels are B, G, R, A in memory; rows of whole pixels make the image
  // one packed block.
  const bool asIs = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32;
  const QImage bgra = asIs ? frame : frame.convertToFormat(QImage::Format_ARGB32);
  if (m_process.write(reinterpret_cast<const char*>(bgra.constBits()), bgra.sizeInBytes()) != bgra.sizeInBytes()) {
    m_error = QStringLiteral("ffmpeg stopped taking frames: %1").arg(m_process.errorString());
    return false;
  }
  // Keep the pipe's buffer to about one frame.
  while (m_process.bytesToWrite() > 0) {
    if (!m_process.waitForBytesWritten(30000)) {
      m_error = QStringLiteral("ffmpeg stopped taking frames: %1").arg(m_process.errorString());
      return false;
    }
  }
  return true;
}

void ClipEncoder::endInput() { m_process.closeWriteChannel(); }

bool ClipEncoder::finish() {
  endInput();
  // It may have finished already, while the next clip rendered.
  if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(120000)) {
    m_error = QStringLiteral("ffmpeg did not finish: %1").arg(m_process.errorString());
    return false;
  }
  if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
    m_error = QStringLiteral("ffmpeg failed with exit code %1").arg(m_process.exitCode());
    return false;
  }
  QFile::remove(m_output);
  if (!QFile::rename(m_partial, m_output)) {
    m_error = QStringLiteral("cannot move the clip to %1").arg(m_output);
    return false;
  }
  return true;
}

}  // namespace qv::tourclips
