// Reads float32 arrays from a .npz file (a zip of .npy files, stored or deflated), for
// checking against published tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv::testing {

struct NpyArray {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// Empty map when the file cannot be read or parsed.
std::map<std::string, NpyArray> readNpz(const std::string& path);

}  // namespace qv::testing
