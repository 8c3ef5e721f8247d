#include "safetensors_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>

namespace qv::tinymodel {
using namespace qv::ml;

float roundTo(DType t, float v) {
  if (t == DType::F16) return f16ToF32(f32ToF16(v));
  if (t == DType::BF16) return bf16ToF32(f32ToBf16(v));
  return v;
}

namespace {
void floatBytes(DType t, const float* v, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    if (t == DType::F32) {
      std::memcpy(out + 4 * i, &v[i], 4);
    } else {
      const uint16_t h = t == DType::F16 ? f32ToF16(v[i]) : f32ToBf16(v[i]);
      std::memcpy(out + 2 * i, &h, 2);
    }
  }
}
std::vector<uint8_t> floatBytes(DType t, const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * dtypeSize(t));
  floatBytes(t, v.data(), v.size(), out.data());
  return out;
}
}  // namespace

uint64_t SafetensorsWriter::Entry::size() const {
  if (!source) return bytes.size();
  const uint64_t n = std::accumulate(shape.begin(), shape.end(), uint64_t(1),
                                     [](uint64_t a, int64_t b) { return a * uint64_t(b); });
  return n * dtypeSize(dtype);
}

void SafetensorsWriter::addStreamed(const std::string& name, DType dtype, std::vector<int64_t> shape,
                                    FloatSource source) {
  m_entries.push_back({name, dtype, std::move(shape), {}, std::move(source)});
}

void SafetensorsWriter::add(const std::string& name, DType dtype, std::vector<int64_t> shape,
                            std::vector<uint8_t> bytes) {
  m_entries.push_back({name, dtype, std::move(shape), std::move(bytes), {}});
}

void SafetensorsWriter::addFloats(const std::string& name, DType dtype, std::vector<int64_t> shape,
                                  const std::vector<float>& values) {
  add(name, dtype, std::move(shape), floatBytes(dtype, values));
}

Quantized quantizeAffine(int64_t rows, int64_t cols, const std::vector<float>& values, int bits, int groupSize,
                         DType scaleType) {
  Quantized q;
  const int64_t groups = cols / groupSize;
  const int64_t wordsPerRow = cols * bits / 32;
  const float levels = float((1 << bits) - 1);
  q.words.assign(size_t(rows * wordsPerRow), 0);
  q.dequantized.resize(size_t(rows * cols));
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t g = 0; g < groups; ++g) {
      const float* w = values.data() + r * cols + g * groupSize;
      const float mn = *std::min_element(w, w + groupSize), mx = *std::max_element(w, w + groupSize);
      float s = std::max((mx - mn) / levels, 1e-7f);
      // Make the edge of larger magnitude exactly representable.
      const bool minEdge = std::abs(mn) > std::abs(mx);
      const float edge = minEdge ? mn : mx;
      if (!minEdge) s = -s;
      const float steps = std::round(edge / s);
      if (steps != 0.0f) s = edge / steps;
      const float bias = edge;
      const float sr = roundTo(scaleType, s), br = roundTo(scaleType, bias);
      q.scales.push_back(sr);
      q.biases.push_back(br);
      for (int64_t e = 0; e < groupSize; ++e) {
        const float v = std::clamp(std::round((w[e] - br) / sr), 0.0f, levels);
        const uint32_t qi = uint32_t(v);
        const int64_t col = g * groupSize + e;
        const int64_t bit = col * bits;
        const uint64_t wide = uint64_t(qi) << (bit % 32);
        q.words[size_t(r * wordsPerRow + bit / 32)] |= uint32_t(wide);
        if ((bit % 32) + bits > 32) q.words[size_t(r * wordsPerRow + bit / 32 + 1)] |= uint32_t(wide >> 32);
        q.dequantized[size_t(r * cols + col)] = sr * float(qi) + br;
      }
    }
  return q;
}

void SafetensorsWriter::addQuantized(const std::string& module, int64_t rows, int64_t cols,
                                     const std::vector<float>& values, int bits, int groupSize, DType scaleType) {
  Quantized q = quantizeAffine(rows, cols, values, bits, groupSize, scaleType);
  std::vector<uint8_t> wb(q.words.size() * 4);
  std::memcpy(wb.data(), q.words.data(), wb.size());
  add(module + ".weight", DType::U32, {rows, cols * bits / 32}, std::move(wb));
  addFloats(module + ".scales", scaleType, {rows, cols / groupSize}, q.scales);
  addFloats(module + ".biases", scaleType, {rows, cols / groupSize}, q.biases);
}

bool SafetensorsWriter::writeTo(size_t alignTo, const std::function<bool(const uint8_t*, size_t)>& sink) const {
  alignTo = std::max<size_t>(alignTo, 1);
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "mlx"}};
  uint64_t offset = 0;
  std::vector<uint64_t> starts;
  for (const auto& e : m_entries) {
    offset = (offset + alignTo - 1) / alignTo * alignTo;
    starts.push_back(offset);
    header[e.name] = {{"dtype", std::string(dtypeName(e.dtype))}, {"shape", e.shape},
                      {"data_offsets", {offset, offset + e.size()}}};
    offset += e.size();
  }
  std::string h = header.dump();
  while ((8 + h.size()) % alignTo != 0) h += ' ';
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(uint64_t(h.size()) >> (8 * i));
  if (!sink(len, 8) || !sink(reinterpret_cast<const uint8_t*>(h.data()), h.size())) return false;
  const std::vector<uint8_t> zeros(alignTo, 0);
  uint64_t at = 0;
  std::vector<float> values;
  std::vector<uint8_t> chunk;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    if (starts[i] > at && !sink(zeros.data(), size_t(starts[i] - at))) return false;
    if (!e.source) {
      if (!sink(e.bytes.data(), e.bytes.size())) return false;
    } else {
      const uint64_t n = e.size() / dtypeSize(e.dtype);
      for (uint64_t first = 0; first < n;) {
        const size_t count = size_t(std::min<uint64_t>(n - first, uint64_t(1) << 20));
        values.resize(count);
        chunk.resize(count * dtypeSize(e.dtype));
        e.source(first, count, values.data());
        floatBytes(e.dtype, values.data(), count, chunk.data());
        if (!sink(chunk.data(), chunk.size())) return false;
        first += count;
      }
    }
    at = starts[i] + e.size();
  }
  return true;
}

std::vector<uint8_t> SafetensorsWriter::bytes(size_t alignTo) const {
  std::vector<uint8_t> out;
  writeTo(alignTo, [&](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
  return out;
}

bool SafetensorsWriter::write(const std::string& path, size_t alignTo) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const bool ok = writeTo(alignTo, [&](const uint8_t* p, size_t n) {
    out.write(reinterpret_cast<const char*>(p), std::streamsize(n));
    return bool(out);
  });
  out.close();
  return ok && bool(out);
}

}  // namespace qv::tinymodel
