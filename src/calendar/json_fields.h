#pragma once
// Reading and writing the fields of the stored JSON documents (transcript files, the
// dictation history, calendar snapshots): dates as ISO 8601 internet date-times in UTC
// with whole seconds, optional keys left out when absent, and one rule for every reader:
// a missing or null optional key is absent, a present key of the wrong type fails the
// whole document.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace qv::json {

// Thrown by the readers below; decoders catch it at their boundary and return an error.
class FieldError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; the fraction of a second is dropped.
std::string formatDate(const QDateTime& time);
// The internet date-time form with "Z" or a numeric offset and no fraction; nothing else.
std::optional<QDateTime> parseDate(const std::string& text);

// 36-character hyphenated upper-case text.
std::string formatUuid(const QUuid& id);
// Either case, exactly 8-4-4-4-12 hexadecimal digits.
std::optional<QUuid> parseUuid(const std::string& text);

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Readers. `key` names the field in the error. The optional forms return nullopt for a
// missing or null key.
const nlohmann::json& requiredValue(const nlohmann::json& object, const char* key);
QString requiredString(const nlohmann::json& object, const char* key);
std::optional<QString> optionalString(const nlohmann::json& object, const char* key);
double requiredNumber(const nlohmann::json& object, const char* key);
std::optional<double> optionalNumber(const nlohmann::json& object, const char* key);
qint64 requiredInteger(const nlohmann::json& object, const char* key);
std::optional<qint64> optionalInteger(const nlohmann::json& object, const char* key);
bool requiredBool(const nlohmann::json& object, const char* key);
std::optional<bool> optionalBool(const nlohmann::json& object, const char* key);
QDateTime requiredDate(const nlohmann::json& object, const char* key);
std::optional<QDateTime> optionalDate(const nlohmann::json& object, const char* key);
QUuid requiredUuid(const nlohmann::json& object, const char* key);
std::optional<QUuid> optionalUuid(const nlohmann::json& object, const char* key);
// The value of a present, non-null key, or nullptr.
const nlohmann::json* optionalValue(const nlohmann::json& object, const char* key);
void requireObject(const nlohmann::json& value, const char* what);

// Writes `value` under `key` only when present.
template <class T, class F>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value, F convert) {
  if (value) object[key] = convert(*value);
}

// Mixes `value` into `seed` (boost-style combine over 64 bits).
inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
std::size_t hashString(const QString& s);
// -0.0 hashes as 0.0, so equal values hash equally.
std::size_t hashDouble(double v);
std::size_t hashDate(const QDateTime& t);
template <class T, class H>
void hashOptional(std::size_t& seed, const std::optional<T>& v, H h) {
  hashCombine(seed, v ? 1 : 0);
  if (v) hashCombine(seed, h(*v));
}

}  // namespace qv::json
