#include "value.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

namespace qv::ml {

const Value* ValueDict::find(std::string_view key) const {
  for (const auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

Value* ValueDict::find(std::string_view key) {
  for (auto& [k, v] : items)
    if (k == key) return &v;
  return nullptr;
}

void ValueDict::set(std::string key, Value v) {
  if (Value* e = find(key)) {
    *e = std::move(v);
    return;
  }
  items.emplace_back(std::move(key), std::move(v));
}

Value::~Value() {
  if (!m_list && !m_dict) return;
  // Take over the children of containers nobody else holds, so that each is destroyed
  // here with its own containers already emptied.
  std::vector<Value> pending;
  auto adopt = [&pending](Value& v) {
    if (v.m_list && v.m_list.use_count() == 1) {
      for (Value& e : *v.m_list)
        if (e.m_list || e.m_dict) pending.push_back(std::move(e));
      v.m_list.reset();
    }
    if (v.m_dict && v.m_dict.use_count() == 1) {
      for (auto& item : v.m_dict->items)
        if (item.second.m_list || item.second.m_dict) pending.push_back(std::move(item.second));
      v.m_dict.reset();
    }
  };
  adopt(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    adopt(v);
  }
}

const Value& Value::operator[](std::string_view key) const {
  static const Value kUndefined;
  if (m_kind != Kind::Dict) return kUndefined;
  const Value* v = m_dict->find(key);
  return v ? *v : kUndefined;
}

int64_t Value::intOr(std::string_view key, int64_t def) const {
  const Value& v = (*this)[key];
  if (v.isInt()) return v.asInt();
  if (v.kind() == Kind::Double && std::floor(v.asDouble()) == v.asDouble() && std::abs(v.asDouble()) < 9e15)
    return int64_t(v.asDouble());
  return def;
}

double Value::numberOr(std::string_view key, double def) const {
  const Value& v = (*this)[key];
  return v.isNumber() ? v.asDouble() : def;
}

bool Value::boolOr(std::string_view key, bool def) const {
  const Value& v = (*this)[key];
  return v.isBool() ? v.asBool() : def;
}

std::string Value::stringOr(std::string_view key, std::string def) const {
  const Value& v = (*this)[key];
  return v.isString() ? v.asString() : def;
}

bool Value::truthy() const {
  switch (m_kind) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool:
    case Kind::Int: return m_int != 0;
    case Kind::Double: return m_double != 0.0;
    case Kind::String: return !m_string.empty();
    case Kind::List: return !m_list->empty();
    case Kind::Dict: return !m_dict->items.empty();
    case Kind::Function: return true;
  }
  return false;
}

namespace {

MlResult<Value> convert(simdjson::dom::element e, int depth) {
  if (depth > kMaxValueDepth) return mlError("JSON nested too deeply");
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      ValueList l;
      simdjson::dom::array arr = e.get_array().value_unsafe();
      for (simdjson::dom::element c : arr) {
        auto v = convert(c, depth + 1);
        if (!v) return v;
        l.push_back(std::move(v.value()));
      }
      return Value(std::move(l));
    }
    case simdjson::dom::element_type::OBJECT: {
      ValueDict d;
      simdjson::dom::object obj = e.get_object().value_unsafe();
      for (auto field : obj) {
        auto v = convert(field.value, depth + 1);
        if (!v) return v;
        d.set(std::string(field.key), std::move(v.value()));  // a repeated key: the last wins
      }
      return Value(std::move(d));
    }
    case simdjson::dom::element_type::INT64: return Value(int64_t(e.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64: return Value(double(e.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE: return Value(e.get_double().value_unsafe());
    case simdjson::dom::element_type::STRING: return Value(std::string(e.get_string().value_unsafe()));
    case simdjson::dom::element_type::BOOL: return Value(e.get_bool().value_unsafe());
    case simdjson::dom::element_type::NULL_VALUE: return Value::none();
  }
  return mlError("unknown JSON element");
}

void writeString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

void write(std::string& out, const Value& v, const JsonStyle& st, int level) {
  auto newline = [&](int lvl) {
    if (st.indent < 0) return;
    out += '\n';
    out.append(size_t(st.indent * lvl), ' ');
  };
  // With an indent, items end lines, so the separator loses its trailing space (as Python does).
  const std::string itemSep = st.indent >= 0 && !st.itemSeparator.empty() && st.itemSeparator.back() == ' '
                                  ? st.itemSeparator.substr(0, st.itemSeparator.size() - 1)
                                  : st.itemSeparator;
  if (out.size() > st.maxBytes) return;
  if (level > kMaxValueDepth) {
    out += "null";
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None:
    case Value::Kind::Function: out += "null"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.asInt()); return;
    case Value::Kind::Double: {
      const double d = v.asDouble();
      if (!std::isfinite(d)) {
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      // Shortest text that reads back to the same double, with a decimal point as Python writes.
      for (int p = 1; p <= 17; ++p) {
        char t[32];
        std::snprintf(t, sizeof t, "%.*g", p, d);
        if (std::strtod(t, nullptr) == d) {
          std::snprintf(buf, sizeof buf, "%s", t);
          break;
        }
      }
      std::string s = buf;
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      out += s;
      return;
    }
    case Value::Kind::String: writeString(out, v.asString()); return;
    case Value::Kind::List: {
      if (v.list().empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += itemSep;
        first = false;
        newline(level + 1);
        write(out, e, st, level + 1);
      }
      newline(level);
      out += ']';
      return;
    }
    case Value::Kind::Dict: {
      if (v.dict().items.empty()) {
        out += "{}";
        return;
      }
      std::vector<const std::pair<std::string, Value>*> items;
      for (const auto& i : v.dict().items) items.push_back(&i);
      if (st.sortKeys) std::stable_sort(items.begin(), items.end(), [](auto a, auto b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* i : items) {
        if (!first) out += itemSep;
        first = false;
        newline(level + 1);
        writeString(out, i->first);
        out += st.keySeparator;
        write(out, i->second, st, level + 1);
      }
      newline(level);
      out += '}';
      return;
    }
  }
}

}  // namespace

MlResult<Value> parseJson(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root)) return mlError("invalid JSON: ", simdjson::error_message(err));
  return convert(root, 0);
}

MlResult<std::string> readFile(const std::string& path, uint64_t maxBytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return mlError("cannot read ", path, ": file not found");
  if (!S_ISREG(st.st_mode)) return mlError("cannot read ", path, ": not a regular file");
  if (uint64_t(st.st_size) > maxBytes) return mlError("cannot read ", path, ": larger than ", maxBytes, " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) return mlError("cannot read ", path);
  std::string data(size_t(st.st_size), '\0');
  in.read(data.data(), std::streamsize(data.size()));
  if (!in) return mlError("cannot read ", path, ": short read");
  return data;
}

MlResult<Value> readJsonFile(const std::string& path) {
  auto text = readFile(path, 64ull << 20);
  if (!text) return text.error();
  auto v = parseJson(text.value());
  if (!v) return mlError(path, ": ", v.error().message);
  return v;
}

std::string toJson(const Value& v, const JsonStyle& style) {
  std::string out;
  write(out, v, style, 0);
  return out;
}

}  // namespace qv::ml
