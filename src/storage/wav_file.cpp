#include "storage/wav_file.h"

#include "base/paths.h"

#include <cmath>
#include <cstring>

namespace qv {

namespace {
void put32(char*& p, quint32 v) {
  for (int i = 0; i < 4; ++i) *p++ = char((v >> (8 * i)) & 0xFF);
}
void put16(char*& p, quint16 v) {
  *p++ = char(v & 0xFF);
  *p++ = char(v >> 8);
}
void putTag(char*& p, const char* tag) {
  std::memcpy(p, tag, 4);
  p += 4;
}
}  // namespace

QVResult<QByteArray> wavBytes(std::span<const float> samples, int sampleRate) {
  const qint64 n = qint64(samples.size());
  if (n > kMaxWavSamples)
    return QVError{StoreErrorCode::TooLarge,
                   QStringLiteral("%1 samples do not fit in a WAV file (at most %2)").arg(n).arg(kMaxWavSamples), {}};
  float peak = 0;
  for (float s : samples)
    if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
  const float gain = peak > 0.001f ? 0.9f / peak : 1.0f;

  QByteArray out(44 + 2 * n, Qt::Uninitialized);
  char* p = out.data();
  putTag(p, "RIFF");
  put32(p, quint32(36 + 2 * n));
  putTag(p, "WAVE");
  putTag(p, "fmt ");
  put32(p, 16);
  put16(p, 1);  // PCM
  put16(p, 1);  // one channel
  put32(p, quint32(sampleRate));
  put32(p, quint32(sampleRate) * 2);
  put16(p, 2);
  put16(p, 16);
  putTag(p, "data");
  put32(p, quint32(2 * n));
  for (float s : samples) {
    qint16 value = 0;
    if (std::isfinite(s)) {
      const float v = s * gain;
      value = v >= 1.0f ? 32767 : qint16(std::max(v, -1.0f) * 32767.0f);  // truncates toward zero
    }
    put16(p, quint16(value));
  }
  return out;
}

QVResult<bool> writeWAVFile(std::span<const float> samples, const QString& path, int sampleRate) {
  auto bytes = wavBytes(samples, sampleRate);
  if (isError(bytes)) return std::get<QVError>(bytes);
  QString error;
  if (!writeFileAtomically(path, std::get<QByteArray>(bytes), &error))
    return QVError{StoreErrorCode::Io, error, QStringLiteral("Check that the disk has free space.")};
  return true;
}

}  // namespace qv
