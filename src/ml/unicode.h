// UTF-8 and Unicode helpers for the tokenizer (character classes and normalisation via ICU).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ml {

// Decodes UTF-8; an invalid byte becomes U+FFFD and consumes one byte.
std::vector<char32_t> utf8Decode(std::string_view s);
// Byte offset of each code point (and a final entry for the end), matching utf8Decode.
std::vector<char32_t> utf8DecodeWithOffsets(std::string_view s, std::vector<size_t>* offsets);
void utf8Append(std::string& out, char32_t c);
std::string utf8Encode(const std::u32string& s);
// Length of the valid UTF-8 prefix of s that does not end inside a sequence which further
// bytes could still complete; *invalidAt set to the first invalid byte or npos.
size_t utf8CompletePrefix(std::string_view s, bool* endsIncomplete);
// Replaces every invalid byte with U+FFFD.
std::string utf8Lossy(std::string_view s);

bool isLetter(char32_t c);   // \p{L}
bool isNumber(char32_t c);   // \p{N}
bool isSpace(char32_t c);    // \s (White_Space)
bool isDigit(char32_t c);    // \d
bool isWordChar(char32_t c);  // \w
// General category test by its one- or two-letter name ("L", "Lu", "N", "P", ...); false
// for an unknown name (*known false).
bool inCategory(char32_t c, std::string_view name, bool* known);
char32_t simpleLower(char32_t c);

enum class NormalForm { NFC, NFD, NFKC, NFKD };
std::string normalizeUnicode(std::string_view s, NormalForm form);

}  // namespace qv::ml
