#include "sws_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace swstest {

std::vector<std::vector<float>> clustered(uint32_t n, uint32_t dims, uint32_t clusters, uint32_t seed,
                                          float spread) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dims));
  for (auto& c : centres)
    for (auto& x : c) x = g(rng);
  std::vector<std::vector<float>> out(n, std::vector<float>(dims));
  for (uint32_t i = 0; i < n; i++) {
    const auto& c = centres[rng() % clusters];
    for (uint32_t d = 0; d < dims; d++) out[i][d] = c[d] + spread * g(rng);
  }
  return out;
}

std::vector<uint64_t> ids(const std::vector<sws_result_t>& r) {
  std::vector<uint64_t> v;
  for (const auto& x : r) v.push_back(x.id);
  return v;
}

std::vector<sws_result_t> text(sws_index_t* idx, const std::string& q, int cap) {
  std::vector<sws_result_t> r(cap > 0 ? size_t(cap) : 1);
  int n = sws_search_text(idx, q.c_str(), r.data(), cap);
  r.resize(size_t(n));
  return r;
}

std::vector<sws_result_t> vec(sws_index_t* idx, const std::vector<float>& q, int cap) {
  std::vector<sws_result_t> r(cap > 0 ? size_t(cap) : 1);
  int n = sws_search_vector(idx, q.data(), uint32_t(q.size()), r.data(), cap);
  r.resize(size_t(n));
  return r;
}

std::string checkInvariants(const sws_index_t* idx) {
  std::string err;
  uint32_t docs = 0;
  uint64_t total = 0;
  for (uint32_t b = 0; b < SWS_DOC_BUCKETS; b++)
    for (const sws_doc* d = idx->doc_buckets[b]; d; d = d->next) {
      docs++;
      total += d->token_count;
    }
  if (docs != idx->doc_count) err += "doc_count " + std::to_string(idx->doc_count) + " vs " + std::to_string(docs) + "; ";
  if (total != idx->total_doc_length) err += "total_doc_length; ";
  for (uint32_t b = 0; b < SWS_TOKEN_BUCKETS; b++)
    for (const sws_token_entry* e = idx->token_buckets[b]; e; e = e->next) {
      uint32_t n = 0;
      for (const sws_token_posting* p = e->postings; p; p = p->next) n++;
      if (n != e->count) err += "token df " + std::to_string(e->count) + " vs " + std::to_string(n) + "; ";
    }
  for (uint32_t b = 0; b < SWS_TRIGRAM_BUCKETS; b++)
    for (const sws_trigram_entry* e = idx->trigram_buckets[b]; e; e = e->next) {
      uint32_t n = 0;
      for (const sws_posting* p = e->postings; p; p = p->next) n++;
      if (n != e->count) err += "trigram count " + std::to_string(e->count) + " vs " + std::to_string(n) + "; ";
    }
  return err;
}

TempDir::TempDir() {
  const char* t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/sws_test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  m_dir = buf.data();
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> out;
  if (DIR* d = opendir(m_dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

TempDir::~TempDir() {
  for (const auto& e : entries()) unlink(path(e).c_str());
  rmdir(m_dir.c_str());
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace swstest
