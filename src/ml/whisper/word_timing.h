// Word timings from the decoder's cross-attention, as Whisper computes them: the alignment
// heads' weights over the audio are normalised per frame, median-filtered, averaged, and a
// dynamic time warping path through them gives each token's first frame; tokens are grouped
// into words at spaces and punctuation, and punctuation is attached to its neighbour.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ml/tokenizer.h"
#include "ml/whisper/transcribe.h"

namespace qv::ml::whisper {

struct DtwPath {
  std::vector<int> rows, cols;  // the path from (0, 0) to (rows - 1, cols - 1)
};
// Minimum-cost monotonic path through cost [rows, cols] (steps: diagonal, down, right).
DtwPath dynamicTimeWarp(const std::vector<float>& cost, int rows, int cols);

struct AlignedWord {
  WordTiming timing;         // seconds from the start of the window
  size_t firstTextToken = 0;  // index into the window's text tokens
};

// heads: per alignment head, attention weights [alignTokens, sourcePositions] of the
// sequence prefix (prefixLength tokens, ending in <|notimestamps|>) + textTokens + <|endoftext|>.
// audioSteps: encoder steps that hold audio (window samples / 320).
std::vector<AlignedWord> alignWords(const Tokenizer& tokenizer, const WhisperTokens& tokens,
                                    std::span<const int32_t> textTokens, const std::vector<std::vector<float>>& heads,
                                    int64_t prefixLength, int64_t sourcePositions, int64_t audioSteps);

}  // namespace qv::ml::whisper
