#include "calendar/json_fields.h"

#include <QHash>
#include <QTimeZone>

#include <cmath>
#include <cctype>

namespace qv::json {

std::string formatDate(const QDateTime& time) {
  const QDateTime utc = time.toUTC();
  const QDateTime whole = QDateTime::fromSecsSinceEpoch(utc.toSecsSinceEpoch(), QTimeZone::utc());
  return whole.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

namespace {
bool digitsAt(const std::string& t, std::size_t pos, std::size_t count) {
  for (std::size_t i = pos; i < pos + count; ++i)
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  return true;
}
int numberAt(const std::string& t, std::size_t pos, std::size_t count) { return std::stoi(t.substr(pos, count)); }
}  // namespace

std::optional<QDateTime> parseDate(const std::string& t) {
  // YYYY-MM-DDTHH:MM:SS then Z or +HH:MM / -HH:MM
  if (t.size() != 20 && t.size() != 25) return std::nullopt;
  if (!digitsAt(t, 0, 4) || t[4] != '-' || !digitsAt(t, 5, 2) || t[7] != '-' || !digitsAt(t, 8, 2) || t[10] != 'T' ||
      !digitsAt(t, 11, 2) || t[13] != ':' || !digitsAt(t, 14, 2) || t[16] != ':' || !digitsAt(t, 17, 2))
    return std::nullopt;
  const QDate date(numberAt(t, 0, 4), numberAt(t, 5, 2), numberAt(t, 8, 2));
  const QTime time(numberAt(t, 11, 2), numberAt(t, 14, 2), numberAt(t, 17, 2));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  int offsetSec = 0;
  if (t.size() == 20) {
    if (t[19] != 'Z') return std::nullopt;
  } else {
    if ((t[19] != '+' && t[19] != '-') || !digitsAt(t, 20, 2) || t[22] != ':' || !digitsAt(t, 23, 2))
      return std::nullopt;
    const int hours = numberAt(t, 20, 2), minutes = numberAt(t, 23, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offsetSec = (hours * 60 + minutes) * 60 * (t[19] == '-' ? -1 : 1);
  }
  return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSec);
}

std::string formatUuid(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(const std::string& t) {
  if (t.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  }
  return QUuid::fromString(QString::fromStdString(t));
}

namespace {
[[noreturn]] void fail(const char* key, const char* what) {
  throw FieldError(std::string("\"") + key + "\" " + what);
}
}  // namespace

void requireObject(const nlohmann::json& value, const char* what) {
  if (!value.is_object()) throw FieldError(std::string(what) + " is not an object");
}

const nlohmann::json* optionalValue(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const nlohmann::json& requiredValue(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = optionalValue(object, key);
  if (!v) fail(key, "is missing");
  return *v;
}

namespace {
QString asString(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) fail(key, "is not a string");
  return QString::fromStdString(v.get<std::string>());
}
double asNumber(const nlohmann::json& v, const char* key) {
  if (!v.is_number()) fail(key, "is not a number");
  return v.get<double>();
}
qint64 asInteger(const nlohmann::json& v, const char* key) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) fail(key, "is out of range");
    return v.get<std::int64_t>();
  }
  // Another writer may put 3.0 for 3; a whole number within range is still an integer.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<qint64>(d);
  }
  fail(key, "is not an integer");
}
bool asBool(const nlohmann::json& v, const char* key) {
  if (!v.is_boolean()) fail(key, "is not a Boolean");
  return v.get<bool>();
}
QDateTime asDate(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) fail(key, "is not a date");
  auto d = parseDate(v.get<std::string>());
  if (!d) fail(key, "is not an internet date-time");
  return *d;
}
QUuid asUuid(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) fail(key, "is not a UUID");
  auto u = parseUuid(v.get<std::string>());
  if (!u) fail(key, "is not a UUID");
  return *u;
}
}  // namespace

QString requiredString(const nlohmann::json& o, const char* key) { return asString(requiredValue(o, key), key); }
std::optional<QString> optionalString(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asString(*v, key);
  return std::nullopt;
}
double requiredNumber(const nlohmann::json& o, const char* key) { return asNumber(requiredValue(o, key), key); }
std::optional<double> optionalNumber(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asNumber(*v, key);
  return std::nullopt;
}
qint64 requiredInteger(const nlohmann::json& o, const char* key) { return asInteger(requiredValue(o, key), key); }
std::optional<qint64> optionalInteger(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asInteger(*v, key);
  return std::nullopt;
}
bool requiredBool(const nlohmann::json& o, const char* key) { return asBool(requiredValue(o, key), key); }
std::optional<bool> optionalBool(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asBool(*v, key);
  return std::nullopt;
}
QDateTime requiredDate(const nlohmann::json& o, const char* key) { return asDate(requiredValue(o, key), key); }
std::optional<QDateTime> optionalDate(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asDate(*v, key);
  return std::nullopt;
}
QUuid requiredUuid(const nlohmann::json& o, const char* key) { return asUuid(requiredValue(o, key), key); }
std::optional<QUuid> optionalUuid(const nlohmann::json& o, const char* key) {
  if (auto v = optionalValue(o, key)) return asUuid(*v, key);
  return std::nullopt;
}

std::size_t hashString(const QString& s) { return qHash(s); }
std::size_t hashDouble(double v) { return std::hash<double>{}(v == 0.0 ? 0.0 : v); }
std::size_t hashDate(const QDateTime& t) { return std::hash<qint64>{}(t.toMSecsSinceEpoch()); }

}  // namespace qv::json
