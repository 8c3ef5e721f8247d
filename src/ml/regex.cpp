#include "regex.h"

#include <cstdint>

#include "unicode.h"

namespace qv::ml {

namespace {
enum class Prop : uint8_t { Letter, Number, Space, Digit, Word, Category };
struct ClassItem {
  bool isProp = false;
  bool negated = false;
  Prop prop = Prop::Letter;
  std::string category;
  char32_t lo = 0, hi = 0;
};
constexpr int kMaxDepth = 3000;
// Matching steps allowed per code point of the text. Split patterns take a few dozen; nested
// quantifiers such as (a|a)*c can take exponentially many, and a file may hold any pattern.
constexpr size_t kStepsPerCodePoint = 4096;
}  // namespace

struct Regex::Node {
  enum class Type : uint8_t { Empty, Char, Any, Class, Start, End, Group, Alt, Concat, Repeat, Look };
  Type type = Type::Empty;
  char32_t ch = 0;
  bool icase = false;
  bool negated = false;  // classes, lookarounds
  std::vector<ClassItem> items;
  std::vector<std::unique_ptr<Node>> kids;
  int min = 0, max = -1;  // max < 0: unbounded
  bool greedy = true;

  bool singleChar() const { return type == Type::Char || type == Type::Any || type == Type::Class; }
};

namespace {
using Node = Regex::Node;

bool propMatch(const ClassItem& it, char32_t c) {
  bool r = false;
  switch (it.prop) {
    case Prop::Letter: r = isLetter(c); break;
    case Prop::Number: r = isNumber(c); break;
    case Prop::Space: r = isSpace(c); break;
    case Prop::Digit: r = isDigit(c); break;
    case Prop::Word: r = isWordChar(c); break;
    case Prop::Category: {
      bool known;
      r = inCategory(c, it.category, &known);
      break;
    }
  }
  return r != it.negated;
}

bool charMatch(const Node& n, char32_t c) {
  switch (n.type) {
    case Node::Type::Char: return n.icase ? simpleLower(c) == simpleLower(n.ch) : c == n.ch;
    case Node::Type::Any: return c != '\n';
    case Node::Type::Class: {
      bool in = false;
      const char32_t lc = n.icase ? simpleLower(c) : c;
      for (const auto& it : n.items) {
        if (it.isProp) {
          if (propMatch(it, c)) {
            in = true;
            break;
          }
        } else if ((c >= it.lo && c <= it.hi) || (n.icase && lc >= simpleLower(it.lo) && lc <= simpleLower(it.hi))) {
          in = true;
          break;
        }
      }
      return in != n.negated;
    }
    default: return false;
  }
}

class Parser {
public:
  explicit Parser(std::u32string p) : m_p(std::move(p)) {}

  MlResult<std::unique_ptr<Node>> parse() {
    auto n = parseAlt(false);
    if (!m_error.empty()) return mlError("regex: ", m_error);
    if (m_i != m_p.size()) return mlError("regex: unbalanced parenthesis");
    return n;
  }

private:
  bool more() const { return m_i < m_p.size(); }
  char32_t peek() const { return m_p[m_i]; }
  void fail(std::string e) {
    if (m_error.empty()) m_error = std::move(e);
  }

  std::unique_ptr<Node> parseAlt(bool icase) {
    auto alt = std::make_unique<Node>();
    alt->type = Node::Type::Alt;
    alt->kids.push_back(parseConcat(icase));
    while (more() && peek() == '|') {
      ++m_i;
      alt->kids.push_back(parseConcat(icase));
    }
    if (alt->kids.size() == 1) return std::move(alt->kids[0]);
    return alt;
  }

  std::unique_ptr<Node> parseConcat(bool icase) {
    auto cat = std::make_unique<Node>();
    cat->type = Node::Type::Concat;
    while (more() && peek() != '|' && peek() != ')' && m_error.empty()) {
      auto atom = parseAtom(icase);
      if (!atom) break;
      cat->kids.push_back(parseQuantifier(std::move(atom)));
    }
    return cat;
  }

  bool readInt(int* out) {
    if (!more() || peek() < '0' || peek() > '9') return false;
    int64_t v = 0;
    while (more() && peek() >= '0' && peek() <= '9') {
      v = v * 10 + (peek() - '0');
      if (v > 100000) {
        fail("repeat count too large");
        return false;
      }
      ++m_i;
    }
    *out = int(v);
    return true;
  }

  std::unique_ptr<Node> parseQuantifier(std::unique_ptr<Node> atom) {
    while (more()) {
      int mn, mx;
      const char32_t c = peek();
      if (c == '*') {
        mn = 0, mx = -1;
        ++m_i;
      } else if (c == '+') {
        mn = 1, mx = -1;
        ++m_i;
      } else if (c == '?') {
        mn = 0, mx = 1;
        ++m_i;
      } else if (c == '{') {
        const size_t save = m_i++;
        if (!readInt(&mn)) {
          m_i = save;
          return atom;  // a literal brace
        }
        mx = mn;
        if (more() && peek() == ',') {
          ++m_i;
          if (!readInt(&mx)) mx = -1;
        }
        if (!more() || peek() != '}') {
          fail("bad repeat");
          return atom;
        }
        ++m_i;
        if (mx >= 0 && mx < mn) fail("bad repeat range");
      } else {
        return atom;
      }
      auto rep = std::make_unique<Node>();
      rep->type = Node::Type::Repeat;
      rep->min = mn;
      rep->max = mx;
      if (more() && peek() == '?') {
        rep->greedy = false;
        ++m_i;
      } else if (more() && peek() == '+') {
        ++m_i;  // possessive: treated as greedy
      }
      rep->kids.push_back(std::move(atom));
      atom = std::move(rep);
    }
    return atom;
  }

  bool parseEscapeItem(ClassItem* it, char32_t* literal) {
    if (!more()) {
      fail("trailing backslash");
      return false;
    }
    const char32_t c = m_p[m_i++];
    auto prop = [&](Prop p, bool neg) {
      it->isProp = true;
      it->prop = p;
      it->negated = neg;
      return true;
    };
    switch (c) {
      case 's': return prop(Prop::Space, false);
      case 'S': return prop(Prop::Space, true);
      case 'd': return prop(Prop::Digit, false);
      case 'D': return prop(Prop::Digit, true);
      case 'w': return prop(Prop::Word, false);
      case 'W': return prop(Prop::Word, true);
      case 'p':
      case 'P': {
        std::string name;
        if (more() && peek() == '{') {
          ++m_i;
          while (more() && peek() != '}') name += char(m_p[m_i++]);
          if (!more()) {
            fail("unterminated \\p{");
            return false;
          }
          ++m_i;
        } else if (more()) {
          name += char(m_p[m_i++]);
        }
        bool known;
        inCategory(U' ', name, &known);
        if (!known) {
          fail("unsupported property \\p{" + name + "}");
          return false;
        }
        it->isProp = true;
        it->negated = c == 'P';
        if (name == "L" || name == "Letter")
          it->prop = Prop::Letter;
        else if (name == "N" || name == "Number")
          it->prop = Prop::Number;
        else {
          it->prop = Prop::Category;
          it->category = name;
        }
        return true;
      }
      case 'n': *literal = '\n'; return false;
      case 'r': *literal = '\r'; return false;
      case 't': *literal = '\t'; return false;
      case 'f': *literal = '\f'; return false;
      case 'v': *literal = '\v'; return false;
      case '0': *literal = 0; return false;
      case 'x':
      case 'u': {
        uint32_t v = 0;
        int digits = c == 'x' ? 2 : 4;
        bool braced = more() && peek() == '{';
        if (braced) ++m_i, digits = 8;
        int n = 0;
        while (more() && n < digits) {
          const char32_t h = peek();
          int d = h >= '0' && h <= '9' ? int(h - '0') : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? int((h | 0x20) - 'a' + 10) : -1;
          if (d < 0) break;
          v = v * 16 + uint32_t(d);
          ++m_i, ++n;
        }
        if (braced) {
          if (!more() || peek() != '}') fail("bad \\x{...}");
          else ++m_i;
        }
        if (n == 0 || v > 0x10ffff) fail("bad hex escape");
        *literal = char32_t(v);
        return false;
      }
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
          fail(std::string("unsupported escape \\") + char(c));
          return false;
        }
        *literal = c;
        return false;
    }
  }

  std::unique_ptr<Node> parseClass(bool icase) {
    auto n = std::make_unique<Node>();
    n->type = Node::Type::Class;
    n->icase = icase;
    if (more() && peek() == '^') {
      n->negated = true;
      ++m_i;
    }
    bool first = true;
    while (more() && (peek() != ']' || first)) {
      first = false;
      ClassItem it;
      char32_t lo;
      if (peek() == '\\') {
        ++m_i;
        if (parseEscapeItem(&it, &lo)) {
          n->items.push_back(it);
          continue;
        }
        if (!m_error.empty()) return nullptr;
      } else if (peek() == '[') {
        fail("nested classes are not supported");
        return nullptr;
      } else {
        lo = m_p[m_i++];
      }
      char32_t hi = lo;
      if (m_i + 1 < m_p.size() && peek() == '-' && m_p[m_i + 1] != ']') {
        ++m_i;
        if (peek() == '\\') {
          ++m_i;
          ClassItem dummy;
          if (parseEscapeItem(&dummy, &hi)) {
            fail("class range ends in a property");
            return nullptr;
          }
        } else {
          hi = m_p[m_i++];
        }
        if (hi < lo) {
          fail("reversed class range");
          return nullptr;
        }
      }
      it.lo = lo;
      it.hi = hi;
      n->items.push_back(it);
    }
    if (!more()) {
      fail("unterminated class");
      return nullptr;
    }
    ++m_i;  // ']'
    return n;
  }

  std::unique_ptr<Node> parseAtom(bool icase) {
    if (++m_depth > 200) {
      fail("pattern nested too deeply");
      return nullptr;
    }
    struct DepthGuard {
      int& d;
      ~DepthGuard() { --d; }
    } guard{m_depth};
    const char32_t c = m_p[m_i++];
    auto n = std::make_unique<Node>();
    switch (c) {
      case '(': {
        bool lookahead = false, negative = false, groupIcase = icase;
        if (more() && peek() == '?') {
          ++m_i;
          if (!more()) {
            fail("bad group");
            return nullptr;
          }
          const char32_t k = m_p[m_i++];
          if (k == ':') {
          } else if (k == '=' || k == '!') {
            lookahead = true;
            negative = k == '!';
          } else if (k == 'i' && more() && peek() == ':') {
            ++m_i;
            groupIcase = true;
          } else {
            fail("unsupported group syntax");
            return nullptr;
          }
        }
        auto inner = parseAlt(groupIcase);
        if (!more() || peek() != ')') {
          fail("missing )");
          return nullptr;
        }
        ++m_i;
        n->type = lookahead ? Node::Type::Look : Node::Type::Group;
        n->negated = negative;
        n->kids.push_back(std::move(inner));
        return n;
      }
      case '[': return parseClass(icase);
      case '.': n->type = Node::Type::Any; return n;
      case '^': n->type = Node::Type::Start; return n;
      case '$': n->type = Node::Type::End; return n;
      case '*':
      case '+':
      case '?': fail("quantifier without an operand"); return nullptr;
      case '\\': {
        ClassItem it;
        char32_t lit = 0;
        if (more() && (peek() == 'A' || peek() == 'z')) {
          n->type = m_p[m_i++] == 'A' ? Node::Type::Start : Node::Type::End;
          return n;
        }
        if (parseEscapeItem(&it, &lit)) {
          n->type = Node::Type::Class;
          n->items.push_back(it);
          return n;
        }
        if (!m_error.empty()) return nullptr;
        n->type = Node::Type::Char;
        n->ch = lit;
        n->icase = icase;
        return n;
      }
      default:
        n->type = Node::Type::Char;
        n->ch = c;
        n->icase = icase;
        return n;
    }
  }

  std::u32string m_p;
  size_t m_i = 0;
  int m_depth = 0;
  std::string m_error;
};

class Cont {
public:
  template <class F>
  Cont(const F& f) : m_obj(&f), m_call([](const void* o, size_t i) { return (*static_cast<const F*>(o))(i); }) {}  // NOLINT
  bool operator()(size_t i) const { return m_call(m_obj, i); }

private:
  const void* m_obj;
  bool (*m_call)(const void*, size_t);
};

struct Matcher {
  std::u32string_view s;
  size_t* budget = nullptr;  // steps left for the whole text
  int depth = 0;
  bool aborted = false;

  bool match(const Node& n, size_t i, Cont k) {
    if (aborted) return false;
    if (*budget == 0) {
      aborted = true;
      return false;
    }
    --*budget;
    if (++depth > kMaxDepth) {
      aborted = true;  // pathological pattern or input: give up rather than exhaust the stack
      --depth;
      return false;
    }
    const bool r = step(n, i, k);
    --depth;
    return r;
  }

  bool seq(const Node& n, size_t idx, size_t i, Cont k) {
    if (idx == n.kids.size()) return k(i);
    return match(*n.kids[idx], i, [&](size_t j) { return seq(n, idx + 1, j, k); });
  }

  bool rep(const Node& n, int count, size_t i, Cont k) {
    const Node& kid = *n.kids[0];
    const bool canMore = n.max < 0 || count < n.max;
    if (!n.greedy && count >= n.min && k(i)) return true;
    if (canMore && match(kid, i, [&](size_t j) {
          if (j == i && count >= n.min) return false;  // an empty iteration would loop forever
          return rep(n, count + 1, j, k);
        }))
      return true;
    return n.greedy && count >= n.min && k(i);
  }

  bool step(const Node& n, size_t i, Cont k) {
    switch (n.type) {
      case Node::Type::Empty: return k(i);
      case Node::Type::Char:
      case Node::Type::Any:
      case Node::Type::Class: return i < s.size() && charMatch(n, s[i]) && k(i + 1);
      case Node::Type::Start: return i == 0 && k(i);
      case Node::Type::End: return i == s.size() && k(i);
      case Node::Type::Group: return match(*n.kids[0], i, k);
      case Node::Type::Alt:
        for (const auto& kid : n.kids)
          if (match(*kid, i, k)) return true;
        return false;
      case Node::Type::Concat: return seq(n, 0, i, k);
      case Node::Type::Look: {
        const bool found = match(*n.kids[0], i, [](size_t) { return true; });
        return found != n.negated && k(i);
      }
      case Node::Type::Repeat: {
        const Node& kid = *n.kids[0];
        if (!kid.singleChar()) return rep(n, 0, i, k);
        // One character per iteration: count the run, then try lengths without recursion.
        size_t most = 0;
        const size_t cap = n.max < 0 ? s.size() - i : std::min(s.size() - i, size_t(n.max));
        while (most < cap && charMatch(kid, s[i + most])) ++most;
        if (most < size_t(n.min)) return false;
        if (n.greedy) {
          for (size_t c = most + 1; c-- > size_t(n.min);)
            if (k(i + c)) return true;
        } else {
          for (size_t c = size_t(n.min); c <= most; ++c)
            if (k(i + c)) return true;
        }
        return false;
      }
    }
    return false;
  }
};

}  // namespace

Regex::Regex() = default;
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

MlResult<Regex> Regex::compile(std::string_view pattern) {
  const auto cps = utf8Decode(pattern);
  Parser p(std::u32string(cps.begin(), cps.end()));
  auto root = p.parse();
  if (!root) return root.error();
  Regex r;
  r.m_root = std::move(root.value());
  return r;
}

std::vector<std::pair<size_t, size_t>> Regex::findAll(const std::u32string_view s) const {
  std::vector<std::pair<size_t, size_t>> out;
  if (!m_root) return out;
  size_t pos = 0;
  // Past the budget the rest of the text gets no more matches: callers keep unmatched text as
  // it is, so nothing is lost, only split differently.
  size_t budget = kStepsPerCodePoint * (s.size() + 16);
  while (pos < s.size() && budget > 0) {
    bool found = false;
    for (size_t start = pos; start < s.size() && budget > 0; ++start) {
      Matcher m{s, &budget};
      size_t end = start;
      if (m.match(*m_root, start, [&](size_t e) {
            end = e;
            return true;
          }) &&
          end > start) {
        out.emplace_back(start, end);
        pos = end;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return out;
}

}  // namespace qv::ml
