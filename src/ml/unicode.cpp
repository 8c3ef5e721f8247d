#include "unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace qv::ml {

namespace {
// Returns the sequence length at s[i] (1..4) and the code point, or 0 when invalid there.
int decodeOne(std::string_view s, size_t i, char32_t* out, bool* truncated) {
  const auto b0 = uint8_t(s[i]);
  *truncated = false;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  int len;
  char32_t c;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    c = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    c = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + size_t(k) >= s.size()) {
      *truncated = true;
      return 0;
    }
    const auto b = uint8_t(s[i + size_t(k)]);
    if ((b & 0xc0) != 0x80) return 0;
    // Overlong forms, surrogates and values past U+10FFFF are invalid at the second byte.
    if (k == 1) {
      if (b0 == 0xe0 && b < 0xa0) return 0;
      if (b0 == 0xed && b > 0x9f) return 0;
      if (b0 == 0xf0 && b < 0x90) return 0;
      if (b0 == 0xf4 && b > 0x8f) return 0;
    }
    c = c << 6 | (b & 0x3f);
  }
  *out = c;
  return len;
}
}  // namespace

std::vector<char32_t> utf8DecodeWithOffsets(std::string_view s, std::vector<size_t>* offsets) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  if (offsets) offsets->clear();
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    bool trunc;
    int n = decodeOne(s, i, &c, &trunc);
    if (offsets) offsets->push_back(i);
    if (n == 0) {
      out.push_back(0xfffd);
      i += 1;
    } else {
      out.push_back(c);
      i += size_t(n);
    }
  }
  if (offsets) offsets->push_back(s.size());
  return out;
}

std::vector<char32_t> utf8Decode(std::string_view s) { return utf8DecodeWithOffsets(s, nullptr); }

void utf8Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

std::string utf8Encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8Append(out, c);
  return out;
}

size_t utf8CompletePrefix(std::string_view s, bool* endsIncomplete) {
  size_t i = 0;
  *endsIncomplete = false;
  while (i < s.size()) {
    char32_t c;
    bool trunc;
    const int n = decodeOne(s, i, &c, &trunc);
    if (n == 0) {
      if (trunc) {
        *endsIncomplete = true;
        return i;
      }
      i += 1;  // invalid byte: part of the prefix, shown as U+FFFD
      continue;
    }
    i += size_t(n);
  }
  return i;
}

std::string utf8Lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    bool trunc;
    const int n = decodeOne(s, i, &c, &trunc);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      i += 1;
    } else {
      out.append(s.substr(i, size_t(n)));
      i += size_t(n);
    }
  }
  return out;
}

bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0;
}

bool isNumber(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0;
}

bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
  return u_isUWhiteSpace(UChar32(c));
}

bool isDigit(char32_t c) { return c < 0x80 ? (c >= '0' && c <= '9') : u_isdigit(UChar32(c)); }

bool isWordChar(char32_t c) {
  if (c == '_') return true;
  return isLetter(c) || isNumber(c) || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

bool inCategory(char32_t c, std::string_view name, bool* known) {
  struct Cat {
    std::string_view name;
    uint32_t mask;
  };
  static const Cat kCats[] = {
      {"L", U_GC_L_MASK},   {"Lu", U_GC_LU_MASK}, {"Ll", U_GC_LL_MASK}, {"Lt", U_GC_LT_MASK}, {"Lm", U_GC_LM_MASK},
      {"Lo", U_GC_LO_MASK}, {"M", U_GC_M_MASK},   {"Mn", U_GC_MN_MASK}, {"Mc", U_GC_MC_MASK}, {"Me", U_GC_ME_MASK},
      {"N", U_GC_N_MASK},   {"Nd", U_GC_ND_MASK}, {"Nl", U_GC_NL_MASK}, {"No", U_GC_NO_MASK}, {"P", U_GC_P_MASK},
      {"S", U_GC_S_MASK},   {"Z", U_GC_Z_MASK},   {"Zs", U_GC_ZS_MASK}, {"C", U_GC_C_MASK},   {"Cc", U_GC_CC_MASK},
      {"Letter", U_GC_L_MASK}, {"Number", U_GC_N_MASK}, {"Punctuation", U_GC_P_MASK}, {"Symbol", U_GC_S_MASK},
  };
  for (const auto& k : kCats)
    if (k.name == name) {
      *known = true;
      return (U_GET_GC_MASK(UChar32(c)) & k.mask) != 0;
    }
  *known = false;
  return false;
}

char32_t simpleLower(char32_t c) { return c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) : char32_t(u_tolower(UChar32(c))); }

std::string normalizeUnicode(std::string_view s, NormalForm form) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    case NormalForm::NFC: n = unorm2_getNFCInstance(&err); break;
    case NormalForm::NFD: n = unorm2_getNFDInstance(&err); break;
    case NormalForm::NFKC: n = unorm2_getNFKCInstance(&err); break;
    case NormalForm::NFKD: n = unorm2_getNFKDInstance(&err); break;
  }
  if (U_FAILURE(err) || s.empty()) return std::string(s);
  // Pure ASCII is already in every normal form.
  bool ascii = true;
  for (char ch : s)
    if (uint8_t(ch) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(s);
  const std::string clean = utf8Lossy(s);
  std::u16string in(clean.size() + 1, u'\0');
  int32_t inLen = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(in.data()), int32_t(in.size()), &inLen, clean.data(), int32_t(clean.size()), &err);
  if (U_FAILURE(err)) return clean;
  std::u16string outBuf(size_t(inLen) * 4 + 16, u'\0');
  const int32_t outLen = unorm2_normalize(n, reinterpret_cast<const UChar*>(in.data()), inLen,
                                          reinterpret_cast<UChar*>(outBuf.data()), int32_t(outBuf.size()), &err);
  if (U_FAILURE(err)) return clean;
  std::string out(size_t(outLen) * 3 + 4, '\0');
  int32_t outBytes = 0;
  u_strToUTF8(out.data(), int32_t(out.size()), &outBytes, reinterpret_cast<const UChar*>(outBuf.data()), outLen, &err);
  if (U_FAILURE(err)) return clean;
  out.resize(size_t(outBytes));
  return out;
}

}  // namespace qv::ml
