// Runs an index through a byte-coded sequence of adds, removes, searches, failed allocations and
// save/load round trips, checking after each step that every count agrees with what the chains hold.
#include "sws_internal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t u8() { return p < end ? *p++ : 0; }
  uint32_t u32() { return uint32_t(u8()) | uint32_t(u8()) << 8 | uint32_t(u8()) << 16 | uint32_t(u8()) << 24; }
  float f32() {
    uint8_t c = u8();
    if (c == 0xFF) {  // raw bits: NaN, infinities, denormals
      uint32_t u = u32();
      float f;
      memcpy(&f, &u, 4);
      return f;
    }
    return float(int(c) - 128) / 16.0f;
  }
  bool done() const { return p >= end; }
};

const char* kWords[] = {"the", "meeting", "notes", "plan", "Ab", "x", "caf\xc3\xa9", "budget", "42", "Q3", ",", " "};

void check(const sws_index_t* idx) {
  uint32_t docs = 0;
  uint64_t total = 0;
  for (uint32_t b = 0; b < SWS_DOC_BUCKETS; b++)
    for (const sws_doc* d = idx->doc_buckets[b]; d; d = d->next) docs++, total += d->token_count;
  if (docs != idx->doc_count || total != idx->total_doc_length) abort();
  for (uint32_t b = 0; b < SWS_TOKEN_BUCKETS; b++)
    for (const sws_token_entry* e = idx->token_buckets[b]; e; e = e->next) {
      uint32_t n = 0;
      for (const sws_token_posting* p = e->postings; p; p = p->next) n++;
      if (n != e->count || n > docs) abort();
    }
  for (uint32_t b = 0; b < SWS_TRIGRAM_BUCKETS; b++)
    for (const sws_trigram_entry* e = idx->trigram_buckets[b]; e; e = e->next) {
      uint32_t n = 0;
      for (const sws_posting* p = e->postings; p; p = p->next) n++;
      if (n != e->count || n > docs) abort();
    }
}

std::string tempPath() {
  static std::string path;
  if (path.empty()) {
    const char* t = getenv("TMPDIR");
    path = std::string(t && *t ? t : "/tmp") + "/sws_fuzz_ops." + std::to_string(getpid()) + ".sws";
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  const uint32_t dims = 1 + in.u8() % 8;
  sws_config_t cfg{dims, uint32_t(in.u8() % 5), uint32_t(in.u8() % 24), uint32_t(in.u8() % 12), uint32_t(in.u8() % 4)};
  sws_index_t* idx = sws_create(cfg);
  if (!idx) return 0;
  sws_result_t r[8];
  float v[8];
  for (int step = 0; step < 200 && !in.done(); step++) {
    uint8_t op = in.u8();
    switch (op % 6) {
      case 0:
      case 1: {  // add: id, words, optional vector of the index's or another dimension
        uint64_t id = in.u8() % 32;
        std::string text;
        for (uint8_t n = in.u8() % 12; n > 0; n--) text += std::string(kWords[in.u8() % 12]) + (in.u8() & 1 ? " " : "");
        uint8_t kind = in.u8() % 4;
        uint32_t d = kind == 3 ? dims + 1 : dims;
        for (uint32_t i = 0; i < d && i < 8; i++) v[i] = in.f32();
        sws_add(idx, id, text.c_str(), kind == 0 ? nullptr : v, d > 8 ? 8 : d);
        break;
      }
      case 2:
        sws_remove(idx, in.u8() % 32);
        break;
      case 3: {
        std::string q;
        for (uint8_t n = in.u8() % 4; n > 0; n--) q += std::string(kWords[in.u8() % 12]) + " ";
        int n = sws_search_text(idx, q.c_str(), r, int32_t(in.u8() % 9) - 1);
        for (int i = 0; i < n; i++)
          if (!(r[i].score > 0) || !std::isfinite(r[i].score) || !r[i].text) abort();
        break;
      }
      case 4: {
        for (uint32_t i = 0; i < dims; i++) v[i] = in.f32();
        int n = sws_search_vector(idx, v, dims, r, int32_t(in.u8() % 9) - 1);
        for (int i = 0; i < n; i++)
          if (!r[i].text) abort();
        break;
      }
      case 5: {
        uint8_t c = in.u8();
        if (c < 248) {  // the next operation runs out of memory at its c-th allocation
          sws_fail_allocs_after(c % 40, c & 1);
          uint8_t next = in.u8();
          uint64_t id = in.u8() % 32;
          for (uint32_t i = 0; i < dims; i++) v[i] = in.f32();
          if (next & 1)
            sws_add(idx, id, "meeting notes plan budget", v, dims);
          else
            sws_remove(idx, id);
          sws_fail_allocs_after(-1, 0);
        } else {  // save and load back (rare: saving flushes to disk)
          std::string path = tempPath();
          if (sws_save(idx, path.c_str()) == 0) {
            sws_index_t* back = sws_load(path.c_str());
            if (!back || sws_count(back) != sws_count(idx)) abort();
            sws_free(idx);
            idx = back;
          }
          unlink(path.c_str());
        }
        break;
      }
    }
    if (step % 8 == 7) check(idx);
  }
  check(idx);
  sws_free(idx);
  return 0;
}
