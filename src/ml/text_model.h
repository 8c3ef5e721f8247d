// Decoder-only text models: weights loaded once from a model folder, read-only afterwards
// and shared by runs; each run keeps its key-value cache in a ModelState.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ml_result.h"
#include "ops.h"
#include "thread_pool.h"
#include "value.h"

namespace qv::ml {

using ProgressFn = std::function<void(double)>;  // 0..1
using CancelFn = std::function<bool()>;         // true: stop as soon as possible

// The cancellation error text; generation reports it when a CancelFn asked to stop.
inline constexpr const char* kCancelledMessage = "cancelled";

// Key-value cache of one run: one slot per layer that computes keys and values.
//
// A slot stores its keys head by head ([head][row][headDim], values alike): one head's
// positions lie one after the other, so attention streams through them in one run instead of
// taking a head's slice from every position's row, a page apart in a long cache.
//
// A slot without a window keeps every position (row p holds position p); it grows with the
// sequence, which the model bounds by its context length. A slot with a window (a sliding-
// window layer) keeps a ring of rows (row p % ringRows() holds position p): room for the
// window before every position a forward call adds, plus kRewindPositions, so that the
// cache can still be cut back that far (prefix reuse); anything earlier is overwritten.
class ModelState {
public:
  struct Slot {
    int64_t heads = 1;  // key-value heads
    int64_t headDim = 0;
    int64_t window = 0;  // 0: every position is kept
  };
  static constexpr int64_t kRewindPositions = 1024;

  explicit ModelState(std::vector<Slot> slots);
  int64_t length() const { return m_length; }
  void clear();
  // Head 0's row 0 of slot s; head h starts headStride(s) floats further on, and row r of a
  // head r * headDim floats in. See ringRows() for which row holds a position.
  float* keys(size_t s) { return m_k[s].data(); }
  float* values(size_t s) { return m_v[s].data(); }
  int64_t headStride(size_t s) const { return m_rows[s] * m_slots[s].headDim; }
  float* key(size_t s, int64_t pos, int64_t head) { return m_k[s].data() + offset(s, pos, head); }
  float* value(size_t s, int64_t pos, int64_t head) { return m_v[s].data() + offset(s, pos, head); }
  // Stores heads first .. first+count-1 of one position, given one after the other.
  void storeKeys(size_t s, int64_t pos, int64_t first, int64_t count, const float* heads) {
    store(m_k[s], s, pos, first, count, heads);
  }
  void storeValues(size_t s, int64_t pos, int64_t first, int64_t count, const float* heads) {
    store(m_v[s], s, pos, first, count, heads);
  }
  // Asks the caches for head `head`'s keys and values of positions [from, to), which must be
  // held: a hint for a task that will soon attend them.
  void prefetch(size_t s, int64_t head, int64_t from, int64_t to) const;
  // Sets how attention finds slot s's rows: its ring and strides (keys(s) and values(s) are
  // the arrays it reads).
  void describe(size_t s, AttentionShape& shape) const {
    shape.ringRows = ringRows(s);
    shape.kvHeadStride = headStride(s);
    shape.rowStride = m_slots[s].headDim;
  }
  // 0 when row p holds position p, else the ring's row count (row p % ringRows()).
  int64_t ringRows(size_t s) const { return m_slots[s].window > 0 ? m_rows[s] : 0; }
  // Makes room for positions length() .. positions-1, keeping what later reads still need.
  void reserve(int64_t positions);
  // Sizes the slots that keep every position for a run that will reach `positions`, so that
  // they do not grow, copying every layer's keys and values, in the middle of generating.
  // Windowed slots keep their rings.
  void plan(int64_t positions);
  // After a forward call: the positions now held. Cutting back (n < length()) needs canCutTo(n).
  void setLength(int64_t n) { m_length = n; }
  // Whether every windowed slot still holds the window before position n (n <= length()).
  bool canCutTo(int64_t n) const;

private:
  int64_t rowOf(size_t s, int64_t pos) const { return m_slots[s].window > 0 ? pos % m_rows[s] : pos; }
  int64_t offset(size_t s, int64_t pos, int64_t head) const {
    return (head * m_rows[s] + rowOf(s, pos)) * m_slots[s].headDim;
  }
  void store(std::vector<float>& to, size_t s, int64_t pos, int64_t first, int64_t count, const float* heads);
  void resizeSlot(size_t s, int64_t rows);

  std::vector<Slot> m_slots;
  std::vector<std::vector<float>> m_k, m_v;
  std::vector<int64_t> m_rows;      // rows allocated per head of a slot
  std::vector<int64_t> m_earliest;  // per windowed slot: the first position still held
  int64_t m_length = 0;
};

struct TextModelInfo {
  std::string modelType;
  int64_t vocabSize = 0;
  int64_t hiddenSize = 0;
  int64_t maxPositions = 0;
  std::vector<int32_t> eosTokenIds;  // from config.json and generation_config.json
  std::optional<int32_t> bosTokenId;
  uint64_t weightBytes = 0;
};

class TextModel {
public:
  virtual ~TextModel() = default;
  // Reads config.json and the weights of a model folder. An unknown model_type is an error
  // that names it. progress (optional) goes from 0 to 1.
  static MlResult<std::unique_ptr<TextModel>> load(const std::string& folder, ThreadPool& pool,
                                                   const ProgressFn& progress = {});

  const TextModelInfo& info() const { return m_info; }
  virtual std::unique_ptr<ModelState> newState() const = 0;

  // Runs `tokens` at positions state.length() onwards and extends the cache. When given,
  // logits (vocabSize floats) and hidden (hiddenSize floats, after the final norm) receive
  // the last token's outputs. cancel is polled between layers; on cancellation the state is
  // left as before the call.
  virtual MlStatus forward(ModelState& state, std::span<const int32_t> tokens, float* logits, float* hidden,
                           const CancelFn& cancel = {}) const = 0;
  // As forward(), except that a position whose entry in `embeddings` is set takes that row
  // (hiddenSize floats) as its input embedding as it is; an empty span sets none. Models that
  // take no such input refuse any.
  virtual MlStatus forwardEmbedded(ModelState& state, std::span<const int32_t> tokens,
                                   std::span<const float* const> embeddings, float* logits, float* hidden,
                                   const CancelFn& cancel = {}) const;

  // How products read activations (ops.h); Int8 unless set. REQUIRES: no forward()
  // running.
  void setActivations(Activations a) { m_activations = a; }

protected:
  TextModelInfo m_info;
  Activations m_activations = Activations::Int8;
};

// Reads eos ids from a config value (an integer or a list of them).
void appendTokenIds(const Value& v, std::vector<int32_t>& out);

}  // namespace qv::ml
