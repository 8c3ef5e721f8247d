#pragma once
// Turning captured fragments into the 16 kHz mono float chunks the rest of the system
// takes: channel mix-down, rate conversion (libsamplerate) and the level for meters.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace qv {

inline constexpr int kCaptureSampleRateHz = 16000;

// Output room for `inputFrames` at `inputRateHz`: the same duration at 16 kHz, truncated,
// never less than 800 frames (50 ms).
std::uint32_t outputCapacityFrames(std::uint32_t inputFrames, double inputRateHz);

// 0 for an empty chunk; else (20 log10(max(rms, 1e-4)) + 50) / 50, clamped to 0...1: linear in
// decibels from -50 dBFS (0) to 0 dBFS (1).
float audioLevel(std::span<const float> samples);

// Averages each frame's `channels` samples (0 counts as 1); a trailing partial frame is
// dropped, so fewer samples than channels give an empty result.
std::vector<float> mixDownToMono(std::span<const float> interleaved, int channels);

// A streaming converter from one interleaved float format to 16 kHz mono. Its filter
// state carries from chunk to chunk. One thread at a time.
class CaptureConverter {
public:
  // Empty when the format cannot be converted (no rate or channels, rate out of range).
  static std::unique_ptr<CaptureConverter> create(int inputRateHz, int inputChannels);
  ~CaptureConverter();
  CaptureConverter(const CaptureConverter&) = delete;
  CaptureConverter& operator=(const CaptureConverter&) = delete;

  int inputRateHz() const { return m_rateHz; }
  int inputChannels() const { return m_channels; }

  // Converts one fragment. A sample count that is not a whole number of frames, or a
  // resampler failure, gives the error text instead.
  std::variant<std::vector<float>, QString> convert(std::span<const float> interleaved);

private:
  CaptureConverter(int rateHz, int channels, void* state);
  int m_rateHz;
  int m_channels;
  void* m_state;  // SRC_STATE, absent when the rate is already 16 kHz
};

}  // namespace qv
