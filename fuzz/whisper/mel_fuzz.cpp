// Any bytes as audio for the log-mel front end: the first byte picks 80 or 128 bins and how
// often the samples repeat (up to past one window), the rest are float samples as they are
// (NaN, infinities and huge values included; a trailing partial float is dropped). The
// output must have the window's shape and hold only finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ml/thread_pool.h"
#include "ml/whisper/mel.h"

using namespace qv::ml;
using namespace qv::ml::whisper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static ThreadPool pool(1);
  static const MelFrontEnd mel80(80), mel128(128);
  const MelFrontEnd& fe = data[0] & 1 ? mel128 : mel80;
  const size_t count = (size - 1) / sizeof(float);
  std::vector<float> samples(count);
  if (count) std::memcpy(samples.data(), data + 1, count * sizeof(float));
  // Repeat to reach the padded and the cut-off ends of a window too.
  const size_t repeats = size_t(data[0] >> 1) + 1;
  if (count && repeats > 1) {
    const size_t want = std::min<size_t>(count * repeats, size_t(kWindowSamples) + 4000);
    samples.reserve(want);
    for (size_t i = count; i < want; ++i) samples.push_back(samples[i % count]);
  }
  std::vector<float> out, scratch;
  fe.compute(pool, samples, out, scratch);
  if (out.size() != size_t(fe.mels()) * kWindowFrames) __builtin_trap();
  for (float v : out)
    if (!std::isfinite(v)) __builtin_trap();
  return 0;
}
