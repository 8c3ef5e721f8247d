// Tokenizers in the tokenizer.json format: BPE models (byte-level, or with byte fallback),
// the normalizers, pre-tokenizers, post-processors and decoders those models use, and
// added/special tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ml_result.h"

namespace qv::ml {

class Tokenizer {
public:
  ~Tokenizer();
  static MlResult<std::shared_ptr<const Tokenizer>> load(const std::string& path);
  static MlResult<std::shared_ptr<const Tokenizer>> fromJson(std::string_view json);

  // addSpecialTokens applies the file's post-processor (for example an appended end token).
  // Added tokens in the text (such as "<|im_start|>") always map to their ids. Thread-safe.
  std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens = false) const;
  // Text of the ids; bytes that do not form valid UTF-8 become U+FFFD.
  std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const;
  // The decoder's raw bytes, possibly ending inside a UTF-8 sequence (streaming).
  std::string decodeBytes(std::span<const int32_t> ids, bool skipSpecialTokens = false) const;

  std::optional<int32_t> tokenId(std::string_view token) const;
  std::string tokenText(int32_t id) const;  // "" for an unknown id
  bool isSpecial(int32_t id) const;
  int32_t idLimit() const;  // one past the largest id

  struct Impl;

private:
  Tokenizer();
  std::unique_ptr<Impl> m_impl;
};

// Turns generated ids into text pieces as they arrive, holding back bytes until they form
// whole UTF-8 characters, so a character split over several tokens comes out once, intact.
class StreamDecoder {
public:
  explicit StreamDecoder(const Tokenizer& t, bool skipSpecialTokens = false) : m_t(t), m_skip(skipSpecialTokens) {}
  std::string push(int32_t id);  // the new text, possibly empty
  std::string flush();           // what is still held back, made valid

private:
  const Tokenizer& m_t;
  bool m_skip;
  std::vector<int32_t> m_ids;
  size_t m_prefix = 0;  // ids before this are fully emitted and no longer decoded
  size_t m_emittedBytes = 0;  // bytes of decode(m_ids[m_prefix..]) already emitted
};

}  // namespace qv::ml
