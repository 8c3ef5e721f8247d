// Small tokenizer.json files in the two layouts the runtime reads: byte-level BPE (as the
// Qwen3 and Whisper files are built) and BPE with byte fallback (as the Gemma files are).
#pragma once

#include <string>
#include <vector>

namespace qv::tinymodel {

struct TinyTokenizerSpec {
  std::vector<std::string> addedTokens;  // ids 0.. in this order, all special
  int merges = 200;                      // learned from a fixed corpus
  std::string appendToken;               // post-processor appends this added token ("" none)
};

// Byte-level BPE: 256 byte symbols, Qwen's split pattern, NFC, ByteLevel decoder.
std::string byteLevelTokenizerJson(const TinyTokenizerSpec& spec);
// Byte fallback BPE: spaces become U+2581, <0xHH> byte tokens, Replace/ByteFallback/Fuse decoder.
std::string byteFallbackTokenizerJson(const TinyTokenizerSpec& spec);

}  // namespace qv::tinymodel
