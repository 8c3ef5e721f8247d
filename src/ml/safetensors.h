// Reading safetensors files: an 8-byte little-endian header length, a JSON header naming
// every tensor's dtype, shape and byte range, then the data. Files are memory-mapped; every
// entry is checked against the file before a pointer into it is handed out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dtype.h"
#include "ml_result.h"

namespace qv::ml {

struct TensorInfo {
  std::string name;
  DType dtype = DType::F32;
  std::vector<int64_t> shape;
  const uint8_t* data = nullptr;  // aligned to the element size (U32: to 2 bytes at least)
  uint64_t nbytes = 0;
  int64_t elements() const;
  std::string shapeText() const;  // "[a, b]"
};

class SafetensorsFile {
public:
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  static MlResult<std::unique_ptr<SafetensorsFile>> open(const std::string& path);
  // Parses bytes held by the caller, which must outlive the result (tests, fuzzing).
  static MlResult<std::unique_ptr<SafetensorsFile>> fromMemory(const uint8_t* data, size_t size, std::string label);

  const TensorInfo* find(std::string_view name) const;
  const std::vector<TensorInfo>& tensors() const { return m_tensors; }
  const std::map<std::string, std::string>& metadata() const { return m_metadata; }
  const std::string& path() const { return m_path; }

private:
  SafetensorsFile() = default;
  MlStatus parse(const uint8_t* data, size_t size);

  std::string m_path;
  void* m_map = nullptr;
  size_t m_mapSize = 0;
  std::vector<TensorInfo> m_tensors;
  std::map<std::string, size_t, std::less<>> m_index;
  std::map<std::string, std::string> m_metadata;
  std::vector<std::unique_ptr<uint8_t[]>> m_copies;  // realigned copies of misaligned tensors
};

// All weights of a model folder: "model.safetensors", or the files named by
// "model.safetensors.index.json" when that exists.
class WeightSet {
public:
  static MlResult<WeightSet> openFolder(const std::string& folder);
  const TensorInfo* find(std::string_view name) const;
  std::vector<const TensorInfo*> all() const;
  uint64_t totalBytes() const;
  size_t fileCount() const { return m_files.size(); }

private:
  std::vector<std::shared_ptr<SafetensorsFile>> m_files;
  std::map<std::string, const TensorInfo*, std::less<>> m_byName;
};

}  // namespace qv::ml
