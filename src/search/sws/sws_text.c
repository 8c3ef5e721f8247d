/* Keyword search: BM25 over the word-token postings. */
#include "sws_internal.h"

#include <math.h>
#include <string.h>

#define SWS_MAX_QUERY_TOKENS 256u
#define SWS_MAX_TERMS 64u
#define SWS_TERM_SLOTS 128u

/* Distinct query terms in query order.  The 128-slot table probes 8 places; a term that finds no slot
** is kept without one, so a later repeat of it is kept again and scores twice. */
static uint32_t gather_terms(const uint32_t *hashes, uint32_t n, uint32_t *terms) {
  int16_t slot[SWS_TERM_SLOTS];
  memset(slot, 0xFF, sizeof slot);
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t h = hashes[i];
    int placed = 0;
    for (uint32_t k = 0; k < 8; k++) {
      uint32_t at = (h + k) % SWS_TERM_SLOTS;
      if (slot[at] < 0) {
        if (count < SWS_MAX_TERMS) {
          slot[at] = (int16_t)count;
          terms[count++] = h;
        }
        placed = 1;
        break;
      }
      if (terms[slot[at]] == h) {
        placed = 1;
        break;
      }
    }
    if (!placed && count < SWS_MAX_TERMS) terms[count++] = h;
  }
  return count;
}

static int reserve_scores(sws_scratch *s, uint32_t n) {
  if (n <= s->score_cap) return 0;
  float *score = sws_realloc(s->score, (size_t)n * sizeof *score);
  if (!score) return -1;
  s->score = score;
  uint32_t *stamp = sws_realloc(s->score_stamp, (size_t)n * sizeof *stamp);
  if (!stamp) return -1;
  s->score_stamp = stamp;
  memset(stamp + s->score_cap, 0, (size_t)(n - s->score_cap) * sizeof *stamp);
  uint32_t *touched = sws_realloc(s->touched, (size_t)n * sizeof *touched);
  if (!touched) {
    /* keep score_cap in step with the smallest array */
    return -1;
  }
  s->touched = touched;
  s->score_cap = n;
  return 0;
}

int sws_search_text(sws_index_t *idx, const char *query, sws_result_t *results, int32_t capacity) {
  if (!idx || !query || !results || capacity <= 0) return 0;
  pthread_rwlock_rdlock(&idx->rwlock);
  int written = 0;
  sws_scratch *s = NULL;
  if (idx->doc_count == 0) goto done;

  size_t qlen = strlen(query);
  uint32_t hashes[SWS_MAX_QUERY_TOKENS], terms[SWS_MAX_TERMS];
  uint32_t n = sws_tokenize(query, qlen < UINT32_MAX ? (uint32_t)qlen : UINT32_MAX - 1, hashes,
                           SWS_MAX_QUERY_TOKENS);
  if (n == 0) goto done;
  uint32_t nterms = gather_terms(hashes, n < SWS_MAX_QUERY_TOKENS ? n : SWS_MAX_QUERY_TOKENS, terms);

  float N = (float)idx->doc_count;
  float avgdl = (float)idx->total_doc_length / N;

  s = sws_scratch_take(idx);
  if (!s || reserve_scores(s, idx->slot_cap) != 0) goto done;
  if (++s->epoch == 0) {
    memset(s->score_stamp, 0, (size_t)s->score_cap * sizeof *s->score_stamp);
    s->epoch = 1;
  }
  const uint32_t epoch = s->epoch;
  float *score = s->score;
  uint32_t *stamp = s->score_stamp;
  const uint32_t *dl_of = idx->slot_dl;
  uint32_t touched = 0;

  for (uint32_t t = 0; t < nterms; t++) {
    uint32_t h = terms[t];
    const sws_token_entry *e = idx->token_buckets[h & (SWS_TOKEN_BUCKETS - 1)];
    while (e && e->token_hash != h) e = e->next;
    if (!e) continue;
    float df = (float)e->count;
    float idf = logf((N - df + 0.5f) / (df + 0.5f) + 1.0f);
    for (const sws_token_posting *p = e->postings; p; p = p->next) {
      uint32_t slot = p->slot;
      float tf = (float)p->tf;
      float dl = (float)dl_of[slot];
      if (stamp[slot] != epoch) {
        stamp[slot] = epoch;
        score[slot] = 0.0f;
        s->touched[touched++] = slot;
      }
      score[slot] += idf * tf * 2.2f / (tf + 1.2f * (0.25f + 0.75f * dl / avgdl));
    }
  }
  if (touched == 0) goto done;

  /* collect in first-touch order */
  uint32_t k = (uint32_t)capacity < touched ? (uint32_t)capacity : touched;
  if (sws_scratch_reserve_ranked(s, k) != 0) goto done;
  sws_topk top = {s->ranked, k, 0, 0};
  for (uint32_t i = 0; i < touched; i++) {
    uint32_t slot = s->touched[i];
    sws_topk_offer(&top, score[slot], idx->slot_doc[slot]);
  }
  written = sws_topk_emit(&top, results);

done:
  if (s) sws_scratch_give(idx, s);
  pthread_rwlock_unlock(&idx->rwlock);
  return written;
}
