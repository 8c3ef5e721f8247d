#include "audio/audio_conversion.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace qv {

std::uint32_t outputCapacityFrames(std::uint32_t inputFrames, double inputRateHz) {
  if (!(inputRateHz > 0)) return 800;
  const double frames = std::floor(double(inputFrames) * kCaptureSampleRateHz / inputRateHz);
  const double capped = std::min(frames, double(UINT32_MAX));
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(capped), 800);
}

float audioLevel(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0;
  for (float s : samples) sum += double(s) * double(s);
  const double rms = std::sqrt(sum / double(samples.size()));
  const double level = (20.0 * std::log10(std::max(rms, 0.0001)) + 50.0) / 50.0;
  return static_cast<float>(std::max(std::min(level, 1.0), 0.0));
}

std::vector<float> mixDownToMono(std::span<const float> interleaved, int channels) {
  const std::size_t c = channels <= 0 ? 1 : std::size_t(channels);
  if (c == 1) return {interleaved.begin(), interleaved.end()};
  const std::size_t frames = interleaved.size() / c;
  std::vector<float> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t ch = 0; ch < c; ++ch) sum += interleaved[f * c + ch];
    mono[f] = sum / float(c);
  }
  return mono;
}

std::unique_ptr<CaptureConverter> CaptureConverter::create(int inputRateHz, int inputChannels) {
  if (inputRateHz <= 0 || inputChannels <= 0) return nullptr;
  if (inputRateHz == kCaptureSampleRateHz) return std::unique_ptr<CaptureConverter>(new CaptureConverter(inputRateHz, inputChannels, nullptr));
  if (!src_is_valid_ratio(double(kCaptureSampleRateHz) / inputRateHz)) return nullptr;
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
  if (!state) return nullptr;
  return std::unique_ptr<CaptureConverter>(new CaptureConverter(inputRateHz, inputChannels, state));
}

CaptureConverter::CaptureConverter(int rateHz, int channels, void* state)
    : m_rateHz(rateHz), m_channels(channels), m_state(state) {}

CaptureConverter::~CaptureConverter() {
  if (m_state) src_delete(static_cast<SRC_STATE*>(m_state));
}

std::variant<std::vector<float>, QString> CaptureConverter::convert(std::span<const float> interleaved) {
  if (interleaved.size() % std::size_t(m_channels) != 0)
    return QStringLiteral("%1 samples are not a whole number of %2-channel frames")
        .arg(interleaved.size())
        .arg(m_channels);
  std::vector<float> mono = mixDownToMono(interleaved, m_channels);
  if (!m_state) return mono;

  const double ratio = double(kCaptureSampleRateHz) / m_rateHz;
  std::vector<float> out;
  out.reserve(outputCapacityFrames(std::uint32_t(mono.size()), m_rateHz) + 16);
  std::vector<float> block(outputCapacityFrames(std::uint32_t(mono.size()), m_rateHz) + 16);
  std::size_t used = 0;
  // The resampler may hold input back in its filter; feed until all of it is taken.
  while (true) {
    SRC_DATA data{};
    data.data_in = mono.data() + used;
    data.input_frames = long(mono.size() - used);
    data.data_out = block.data();
    data.output_frames = long(block.size());
    data.src_ratio = ratio;
    data.end_of_input = 0;
    if (int error = src_process(static_cast<SRC_STATE*>(m_state), &data); error != 0)
      return QString::fromUtf8(src_strerror(error));
    out.insert(out.end(), block.begin(), block.begin() + data.output_frames_gen);
    used += std::size_t(data.input_frames_used);
    if (used >= mono.size() || (data.input_frames_used == 0 && data.output_frames_gen == 0)) break;
  }
  return out;
}

}  // namespace qv
