// A dynamically typed value: parsed JSON (model configuration) and the data a chat template
// sees. Lists and mappings are shared by reference, as in the template language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml_result.h"

namespace qv::ml {

class Value;
struct ValueFunction;  // callables of the template engine
using ValueList = std::vector<Value>;

struct ValueDict {
  std::vector<std::pair<std::string, Value>> items;  // insertion order
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  void set(std::string key, Value v);
};

class Value {
public:
  enum class Kind : uint8_t { Undefined, None, Bool, Int, Double, String, List, Dict, Function };

  Value() = default;
  static Value none() { return Value(Kind::None); }
  Value(bool b) : m_kind(Kind::Bool), m_int(b) {}  // NOLINT
  Value(int v) : m_kind(Kind::Int), m_int(v) {}    // NOLINT
  Value(int64_t v) : m_kind(Kind::Int), m_int(v) {}  // NOLINT
  Value(double v) : m_kind(Kind::Double), m_double(v) {}  // NOLINT
  Value(std::string s) : m_kind(Kind::String), m_string(std::move(s)) {}  // NOLINT
  Value(const char* s) : m_kind(Kind::String), m_string(s) {}  // NOLINT
  Value(ValueList l) : m_kind(Kind::List), m_list(std::make_shared<ValueList>(std::move(l))) {}  // NOLINT
  Value(ValueDict d) : m_kind(Kind::Dict), m_dict(std::make_shared<ValueDict>(std::move(d))) {}  // NOLINT
  Value(std::shared_ptr<ValueFunction> f) : m_kind(Kind::Function), m_fn(std::move(f)) {}  // NOLINT
  // Tears nested lists and mappings down without recursion: a template can build nests
  // far deeper than the stack.
  ~Value();
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;

  Kind kind() const { return m_kind; }
  bool isUndefined() const { return m_kind == Kind::Undefined; }
  bool isNone() const { return m_kind == Kind::None; }
  bool isBool() const { return m_kind == Kind::Bool; }
  bool isInt() const { return m_kind == Kind::Int; }
  bool isNumber() const { return m_kind == Kind::Int || m_kind == Kind::Double; }
  bool isDouble() const { return m_kind == Kind::Double; }
  bool isString() const { return m_kind == Kind::String; }
  bool isList() const { return m_kind == Kind::List; }
  bool isDict() const { return m_kind == Kind::Dict; }
  bool isFunction() const { return m_kind == Kind::Function; }

  bool asBool() const { return m_int != 0; }
  // A double truncates towards zero, saturating at the int64 range (NaN gives 0).
  int64_t asInt() const { return m_kind == Kind::Double ? doubleToInt(m_double) : m_int; }
  double asDouble() const { return m_kind == Kind::Double ? m_double : double(m_int); }
  const std::string& asString() const { return m_string; }
  ValueList& list() const { return *m_list; }
  ValueDict& dict() const { return *m_dict; }
  const std::shared_ptr<ValueFunction>& function() const { return m_fn; }
  // The shared list or mapping behind this value; null for the other kinds.
  const void* container() const { return m_list ? static_cast<const void*>(m_list.get()) : m_dict.get(); }

  // Mapping member or undefined (also when this is not a mapping).
  const Value& operator[](std::string_view key) const;

  // Typed lookups for configuration files: the default when absent or of another type.
  int64_t intOr(std::string_view key, int64_t def) const;
  double numberOr(std::string_view key, double def) const;
  bool boolOr(std::string_view key, bool def) const;
  std::string stringOr(std::string_view key, std::string def) const;

  bool truthy() const;

private:
  static int64_t doubleToInt(double d) {
    // Out of range, the plain conversion is undefined.
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
  }
  explicit Value(Kind k) : m_kind(k) {}
  Kind m_kind = Kind::Undefined;
  int64_t m_int = 0;
  double m_double = 0.0;
  std::string m_string;
  std::shared_ptr<ValueList> m_list;
  std::shared_ptr<ValueDict> m_dict;
  std::shared_ptr<ValueFunction> m_fn;
};

// Walks over values (text, JSON, comparison) stop this deep.
inline constexpr int kMaxValueDepth = 256;

// Parses JSON text. Nesting deeper than kMaxValueDepth levels is refused.
MlResult<Value> parseJson(std::string_view text);
MlResult<Value> readJsonFile(const std::string& path);

struct JsonStyle {
  int indent = -1;  // < 0: one line
  std::string itemSeparator = ", ";
  std::string keySeparator = ": ";
  bool sortKeys = false;
  // Writing stops soon after the text passes this size; the caller refuses such text.
  size_t maxBytes = SIZE_MAX;
};
// Non-ASCII text is written as it is (no \u escapes); undefined writes as null, and so
// does anything nested deeper than kMaxValueDepth.
std::string toJson(const Value& v, const JsonStyle& style = {});

// Reads a whole file; refuses files over maxBytes.
MlResult<std::string> readFile(const std::string& path, uint64_t maxBytes);

}  // namespace qv::ml
