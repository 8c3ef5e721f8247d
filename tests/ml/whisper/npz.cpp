#include "npz.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::testing {
namespace {

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool parseNpy(const std::vector<uint8_t>& b, NpyArray* out) {
  if (b.size() < 10 || std::memcmp(b.data(), "\x93NUMPY", 6) != 0) return false;
  const int major = b[6];
  const size_t lenBytes = major == 1 ? 2 : 4;
  const size_t hlen = size_t(le(b.data() + 8, int(lenBytes)));
  const size_t start = 8 + lenBytes + hlen;
  if (start > b.size()) return false;
  const std::string header(b.begin() + long(8 + lenBytes), b.begin() + long(start));
  if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos)
    return false;
  const size_t open = header.find('(', header.find("'shape'"));
  const size_t close = header.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return false;
  int64_t total = 1;
  std::string dims = header.substr(open + 1, close - open - 1);
  for (size_t p = 0; p < dims.size();) {
    const size_t comma = dims.find(',', p);
    const std::string d = dims.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    if (d.find_first_of("0123456789") != std::string::npos) {
      out->shape.push_back(std::stoll(d));
      total *= out->shape.back();
    }
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  if (b.size() - start != size_t(total) * 4) return false;
  out->values.resize(size_t(total));
  std::memcpy(out->values.data(), b.data() + start, size_t(total) * 4);
  return true;
}

}  // namespace

std::map<std::string, NpyArray> readNpz(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> z((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::map<std::string, NpyArray> arrays;
  size_t p = 0;
  while (p + 30 <= z.size() && le(z.data() + p, 4) == 0x04034b50) {
    const uint8_t* h = z.data() + p;
    const int method = int(le(h + 8, 2));
    uint64_t csize = le(h + 18, 4), usize = le(h + 22, 4);
    const size_t nameLen = size_t(le(h + 26, 2)), extraLen = size_t(le(h + 28, 2));
    if (p + 30 + nameLen + extraLen > z.size()) return {};
    std::string name(reinterpret_cast<const char*>(h + 30), nameLen);
    // Zip64: the real sizes sit in extra field 0x0001.
    for (size_t e = 0; e + 4 <= extraLen;) {
      const uint8_t* x = h + 30 + nameLen + e;
      const size_t len = size_t(le(x + 2, 2));
      if (le(x, 2) == 1 && len >= 16) {
        usize = le(x + 4, 8);
        csize = le(x + 12, 8);
      }
      e += 4 + len;
    }
    const size_t data = p + 30 + nameLen + extraLen;
    if (csize > z.size() - data || usize > (64u << 20)) return {};
    std::vector<uint8_t> raw(static_cast<size_t>(usize));
    if (method == 0) {
      if (csize != usize) return {};
      std::memcpy(raw.data(), z.data() + data, raw.size());
    } else if (method == 8) {
      z_stream s{};
      if (inflateInit2(&s, -15) != Z_OK) return {};
      s.next_in = const_cast<Bytef*>(z.data() + data);
      s.avail_in = uInt(csize);
      s.next_out = raw.data();
      s.avail_out = uInt(raw.size());
      const int rc = inflate(&s, Z_FINISH);
      inflateEnd(&s);
      if (rc != Z_STREAM_END || s.total_out != usize) return {};
    } else {
      return {};
    }
    if (name.size() > 4 && name.ends_with(".npy")) name.resize(name.size() - 4);
    NpyArray a;
    if (!parseNpy(raw, &a)) return {};
    arrays[name] = std::move(a);
    p = data + size_t(csize);
  }
  return arrays;
}

}  // namespace qv::testing
