#include "safetensors_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qv::tinymodel {
using namespace qv::ml;

float roundTo(DType t, float v) {
  if (t == DType::F16) return f16ToF32(f32ToF16(v));
  if (t == DType::BF16) return bf16ToF32(f32ToBf16(v));
  return v;
}

namespace {
std::vector<uint8_t> floatBytes(DType t, const std::vector<float>& v) {
  std::vector<uint8_t> out(v.size() * dtypeSize(t));
  for (size_t i = 0; i < v.size(); ++i) {
    if (t == DType::F32) {
      std::memcpy(out.data() + 4 * i, &v[i], 4);
    } else {
      const uint16_t h = t == DType::F16 ? f32ToF16(v[i]) : f32ToBf16(v[i]);
      std::memcpy(out.data() + 2 * i, &h, 2);
    }
  }
  return out;
}
}  // namespace

void SafetensorsWriter::add(const std::string& name, DType dtype, std::vector<int64_t> shape,
                            std::vector<uint8_t> bytes) {
  m_entries.push_back({name, dtype, std::move(shape), std::move(bytes)});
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

std::vector<uint8_t> SafetensorsWriter::bytes(size_t alignTo) const {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "mlx"}};
  size_t offset = 0;
  std::vector<size_t> starts;
  for (const auto& e : m_entries) {
    offset = (offset + alignTo - 1) / alignTo * alignTo;
    starts.push_back(offset);
    header[e.name] = {{"dtype", std::string(dtypeName(e.dtype))}, {"shape", e.shape},
                      {"data_offsets", {offset, offset + e.bytes.size()}}};
    offset += e.bytes.size();
  }
  std::string h = header.dump();
  while ((8 + h.size()) % std::max<size_t>(alignTo, 1) != 0) h += ' ';
  std::vector<uint8_t> out(8 + h.size() + offset, 0);
  const uint64_t n = h.size();
  for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(n >> (8 * i));
  std::memcpy(out.data() + 8, h.data(), h.size());
  for (size_t i = 0; i < m_entries.size(); ++i)
    std::memcpy(out.data() + 8 + h.size() + starts[i], m_entries[i].bytes.data(), m_entries[i].bytes.size());
  return out;
}

bool SafetensorsWriter::write(const std::string& path, size_t alignTo) const {
  const auto b = bytes(alignTo);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out);
}

}  // namespace qv::tinymodel
