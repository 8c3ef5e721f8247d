// Writes safetensors files and MLX-style affine quantized tensors, for test models.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ml/dtype.h"

namespace qv::tinymodel {

class SafetensorsWriter {
public:
  void add(const std::string& name, qv::ml::DType dtype, std::vector<int64_t> shape, std::vector<uint8_t> bytes);
  // Stores float values converted to dtype (F32, F16 or BF16).
  void addFloats(const std::string& name, qv::ml::DType dtype, std::vector<int64_t> shape,
                 const std::vector<float>& values);
  // Quantizes a [rows, cols] float matrix as MLX does and adds name.weight/.scales/.biases.
  void addQuantized(const std::string& module, int64_t rows, int64_t cols, const std::vector<float>& values, int bits,
                    int groupSize, qv::ml::DType scaleType);
  // Fills out[0, count) with the values of elements first.. of the tensor.
  using FloatSource = std::function<void(uint64_t first, size_t count, float* out)>;
  // A float tensor whose values are made while the file is written, a chunk at a time: a
  // model of gigabytes needs little memory to write.
  void addStreamed(const std::string& name, qv::ml::DType dtype, std::vector<int64_t> shape, FloatSource source);
  // The whole file as bytes. alignTo 1 leaves tensors unpadded (they may then be misaligned).
  std::vector<uint8_t> bytes(size_t alignTo = 8) const;
  bool write(const std::string& path, size_t alignTo = 8) const;

private:
  struct Entry {
    std::string name;
    qv::ml::DType dtype;
    std::vector<int64_t> shape;
    std::vector<uint8_t> bytes;
    FloatSource source;  // set: bytes is empty and made at write time
    uint64_t size() const;
  };
  // Hands the file to sink piece by piece, in order; stops at the first false.
  bool writeTo(size_t alignTo, const std::function<bool(const uint8_t*, size_t)>& sink) const;
  std::vector<Entry> m_entries;
};

// The float values a quantized tensor decodes to (what the runtime must compute with).
struct Quantized {
  std::vector<uint32_t> words;
  std::vector<float> scales, biases;  // already rounded to the scale type
  std::vector<float> dequantized;
};
Quantized quantizeAffine(int64_t rows, int64_t cols, const std::vector<float>& values, int bits, int groupSize,
                         qv::ml::DType scaleType);

float roundTo(qv::ml::DType t, float v);  // the value after storing in t

}  // namespace qv::tinymodel
