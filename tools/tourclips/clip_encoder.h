#pragma once
// Feeds frames to the ffmpeg command, which writes them as a muted VP9 clip in an MP4
// file: the codec Qt's GStreamer backend plays with the Debian base plugins alone.

#include <QImage>
#include <QProcess>
#include <QString>

namespace qv::tourclips {

class ClipEncoder {
public:
  ClipEncoder(QString ffmpeg, QString outputPath, QSize frameSize, int framesPerSecond);
  ~ClipEncoder();
  // Starts ffmpeg; false (with error() set) when it cannot run.
  bool start();
  // Writes one frame of the frame size; false once ffmpeg has gone.
  bool write(const QImage& frame);
  // Tells ffmpeg the last frame has come; it goes on encoding meanwhile.
  void endInput();
  // Waits for ffmpeg to finish; true only when it exited with 0 and the clip is in place.
  bool finish();
  const QString& error() const { return m_error; }

private:
  QString m_ffmpeg;
  QString m_output;
  QString m_partial;
  QSize m_size;
  int m_fps;
  QProcess m_process;
  QString m_error;
};

}  // namespace qv::tourclips
