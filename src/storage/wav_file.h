#pragma once
// Segment audio on disk: 16-bit PCM WAV, one channel, peak-normalised to 0.9.

#include "storage/storage_error.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace qv {

// The largest sample count whose RIFF sizes (36 + 2n) fit the 32-bit header fields.
inline constexpr qint64 kMaxWavSamples = (0xFFFFFFFFLL - 36) / 2;

// 44-byte header and samples. Non-finite samples become silence and do not count for the
// peak, so one bad sample cannot silence the rest. TooLarge when the count does not fit
// the header.
QVResult<QByteArray> wavBytes(std::span<const float> samples, int sampleRate);

// wavBytes written atomically (0600), replacing any file of that name.
QVResult<bool> writeWAVFile(std::span<const float> samples, const QString& path, int sampleRate);

}  // namespace qv
