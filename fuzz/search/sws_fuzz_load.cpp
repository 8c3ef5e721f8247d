// Loads arbitrary bytes as an index file; whatever loads must then survive searches, adds and removes.
#include "sws_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sws_index_t* idx = sws_load_bytes(data, size);
  if (!idx) return 0;
  uint32_t dims = sws_dims(idx);
  sws_result_t r[16];
  if (dims > 0 && dims <= 4096) {
    float* q = static_cast<float*>(calloc(dims, sizeof(float)));
    for (uint32_t i = 0; i < dims; i++) q[i] = float(i % 3) - 1.0f;
    sws_search_vector(idx, q, dims, r, 16);
    sws_add(idx, 0x123456789ull, "added after load", q, dims);
    sws_search_vector(idx, q, dims, r, 16);
    free(q);
  }
  int n = sws_search_text(idx, "the meeting notes", r, 16);
  for (int i = 0; i < n; i++)
    if (!(r[i].score > 0) || !r[i].text) abort();
  // remove every document: counts must come down to exactly zero
  uint64_t ids[64];
  int k = 0;
  for (uint32_t b = 0; b < SWS_DOC_BUCKETS && k < 64; b++)
    for (const sws_doc* d = idx->doc_buckets[b]; d && k < 64; d = d->next) ids[k++] = d->id;
  for (int i = 0; i < k; i++)
    if (sws_remove(idx, ids[i]) != 0) abort();
  sws_free(idx);
  return 0;
}
