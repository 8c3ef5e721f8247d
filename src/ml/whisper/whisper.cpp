#include "ml/whisper/whisper.h"

#include <filesystem>

#include "ml/ops.h"
#include "ml/value.h"

namespace qv::ml::whisper {
namespace {

// The real network as a logit source for the decoding rules.
class SessionSource final : public LogitSource {
public:
  SessionSource(std::shared_ptr<const WhisperWeights> w, ThreadPool& pool, const MelFrontEnd& mel)
      : m_session(std::move(w), pool), m_pool(pool), m_melFe(mel) {}
  int vocab() const override { return m_session.weights().config().vocab; }
  int64_t contextLength() const override { return m_session.weights().config().targetPositions; }
  MlStatus beginWindow(std::span<const float> samples) override {
    m_melFe.compute(m_pool, samples, m_mel, m_scratch);
    m_session.encode(m_mel);
    return {};
  }
  MlStatus forward(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits) override {
    return m_session.decode(tokens, logitsFrom, logits);
  }
  int64_t cachedLength() const override { return m_session.cachedLength(); }
  void truncate(int64_t n) override { m_session.truncateCache(n); }
  int64_t sourcePositions() const override { return m_session.weights().config().sourcePositions; }
  MlStatus alignment(std::span<const int32_t> tokens, std::vector<std::vector<float>>& heads) override {
    CrossAttentionRecord rec;
    rec.heads = m_heads;
    m_session.truncateCache(0);
    std::vector<float> none;
    QV_ML_TRY(m_session.decode(tokens, int64_t(tokens.size()), none, &rec));
    m_session.truncateCache(0);
    heads = std::move(rec.weights);
    return {};
  }
  std::vector<std::pair<int, int>> m_heads;

private:
  WhisperSession m_session;
  ThreadPool& m_pool;
  const MelFrontEnd& m_melFe;
  std::vector<float> m_mel, m_scratch;
};

}  // namespace

MlResult<std::unique_ptr<WhisperModel>> WhisperModel::load(const std::string& folder, int threads) {
  std::unique_ptr<WhisperModel> m(new WhisperModel());
  auto w = WhisperWeights::load(folder);
  if (!w) return w.error();
  m->m_weights = *w;
  const WhisperConfig& c = m->m_weights->config();
  auto tok = Tokenizer::load(folder + "/tokenizer.json");
  if (!tok) return mlError("whisper: ", tok.error().message);
  m->m_tokenizer = *tok;

  if (std::filesystem::exists(folder + "/preprocessor_config.json")) {
    auto pre = readJsonFile(folder + "/preprocessor_config.json");
    if (!pre) return mlError("whisper: ", pre.error().message);
    const int64_t bins = pre->intOr("feature_size", c.mels);
    if (bins != c.mels)
      return mlError("whisper: preprocessor_config.json has ", bins, " mel bins, config.json ", c.mels);
    if (pre->intOr("sampling_rate", kSampleRate) != kSampleRate || pre->intOr("hop_length", kHopLength) != kHopLength ||
        pre->intOr("n_fft", kFftSize) != kFftSize)
      return mlError("whisper: preprocessor_config.json asks for an unsupported front end");
  }
  m->m_multilingual = c.vocab >= 51865;
  bool headsGiven = false;
  if (std::filesystem::exists(folder + "/generation_config.json")) {
    auto g = readJsonFile(folder + "/generation_config.json");
    if (!g) return mlError("whisper: ", g.error().message);
    m->m_multilingual = g->boolOr("is_multilingual", m->m_multilingual);
    m->m_maxInitialTimestampIndex = int(g->intOr("max_initial_timestamp_index", 50));
    const Value& heads = (*g)["alignment_heads"];
    if (heads.isList()) {
      for (const Value& h : heads.list()) {
        if (!h.isList() || h.list().size() != 2 || !h.list()[0].isInt() || !h.list()[1].isInt())
          return mlError("whisper: generation_config.json: alignment_heads entries must be [layer, head]");
        const int64_t l = h.list()[0].asInt(), hd = h.list()[1].asInt();
        if (l < 0 || l >= c.decoderLayers || hd < 0 || hd >= c.decoderHeads)
          return mlError("whisper: generation_config.json: alignment head [", l, ", ", hd, "] is outside the decoder");
        m->m_alignmentHeads.push_back({int(l), int(hd)});
      }
      headsGiven = !m->m_alignmentHeads.empty();
    }
  }
  if (!headsGiven)  // as Whisper does without a table: every head of the second half of the layers
    for (int l = c.decoderLayers / 2; l < c.decoderLayers; ++l)
      for (int h = 0; h < c.decoderHeads; ++h) m->m_alignmentHeads.push_back({l, h});
  auto check = WhisperTokens::fromTokenizer(*m->m_tokenizer, m->m_multilingual, "en", c.vocab);
  if (!check) return check.error();
  m->m_mel = std::make_unique<MelFrontEnd>(c.mels);
  m->m_pool = std::make_unique<ThreadPool>(threads);
  // The pool splits every product, as for the text models (the setting is process-wide,
  // so every container sets the same); OpenBLAS threads would compete with it.
  setBlasThreads(1);
  return m;
}

MlResult<std::vector<TranscriptionResult>> WhisperModel::transcribe(std::span<const float> samples,
                                                                    const DecodingOptions& options,
                                                                    const TranscribeCallbacks& callbacks) {
  std::lock_guard lock(m_mutex);
  auto tokens = WhisperTokens::fromTokenizer(*m_tokenizer, m_multilingual, options.language, config().vocab);
  if (!tokens) return tokens.error();
  SessionSource source(m_weights, *m_pool, *m_mel);
  source.m_heads = m_alignmentHeads;
  TranscribeContext ctx{*m_tokenizer, *tokens, m_maxInitialTimestampIndex};
  return transcribeWith(source, ctx, samples, options, callbacks);
}

}  // namespace qv::ml::whisper
