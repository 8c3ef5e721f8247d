// Helpers shared by the sws tests: seeded vectors, temporary files, expected-byte builders.
#pragma once

#include "sws_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace swstest {

struct IndexDeleter {
  void operator()(sws_index_t* idx) const { sws_free(idx); }
};
using Index = std::unique_ptr<sws_index_t, IndexDeleter>;

inline Index make(uint32_t dims, uint32_t m = 16, uint32_t efc = 200, uint32_t efs = 50, uint32_t maxDocs = 0) {
  return Index(sws_create(sws_config_t{dims, m, efc, efs, maxDocs}));
}

// Gaussian clusters: `n` vectors of `dims` around `clusters` random centres.
std::vector<std::vector<float>> clustered(uint32_t n, uint32_t dims, uint32_t clusters, uint32_t seed,
                                          float spread = 0.3f);

// Results of a search as (id, score bits) pairs.
std::vector<uint64_t> ids(const std::vector<sws_result_t>& r);
std::vector<sws_result_t> text(sws_index_t* idx, const std::string& q, int cap = 10);
std::vector<sws_result_t> vec(sws_index_t* idx, const std::vector<float>& q, int cap = 10);

// Every count the index keeps against what its chains hold; empty when all agree.
std::string checkInvariants(const sws_index_t* idx);

// A fresh empty directory under $TMPDIR, removed with its files by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  std::vector<std::string> entries() const;

 private:
  std::string m_dir;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Little-endian byte builder for expected files.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
  Bytes& u32(uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); return *this; }
  Bytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Bytes& f32(float f) { uint32_t u; memcpy(&u, &f, 4); return u32(u); }
  Bytes& str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  Bytes& append(const std::vector<uint8_t>& o) { b.insert(b.end(), o.begin(), o.end()); return *this; }
};

}  // namespace swstest
