// A small backtracking regular-expression engine over code points, for the split patterns
// of tokenizer files: alternation, groups (also (?i:...)), classes with \p{..}, greedy and
// lazy quantifiers, lookahead. Leftmost-first matching, as Perl-style engines do.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml_result.h"

namespace qv::ml {

class Regex {
public:
  static MlResult<Regex> compile(std::string_view pattern);
  Regex();
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Non-empty, non-overlapping matches in s, as [begin, end) code point indices.
  std::vector<std::pair<size_t, size_t>> findAll(const std::u32string_view s) const;

  struct Node;

private:
  std::unique_ptr<Node> m_root;
};

}  // namespace qv::ml
