#include "storage/dictation_history.h"

#include "base/app_log.h"
#include "base/bounded_file.h"
#include "base/paths.h"
#include "base/settings_store.h"
#include "calendar/json_fields.h"
#include "platform/clock.h"
#include "storage/decode_error.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace qv {

namespace {

// Fifty entries are a few hundred kilobytes at most; anything far larger is not ours.
constexpr qint64 kMaxHistoryFileBytes = 16 * 1024 * 1024;

}  // namespace

std::size_t hashValue(const DictationEntry& e) {
  std::size_t seed = qHash(e.id);
  json::hashCombine(seed, json::hashString(e.text));
  json::hashCombine(seed, json::hashString(e.rawText));
  json::hashCombine(seed, json::hashDate(e.timestamp));
  json::hashOptional(seed, e.appName, json::hashString);
  json::hashOptional(seed, e.appBundleId, json::hashString);
  json::hashCombine(seed, json::hashDouble(e.duration));
  return seed;
}

QVResult<QByteArray> encodeDictationEntries(const std::vector<DictationEntry>& entries) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& e : entries) {
    if (!std::isfinite(e.duration))
      return QVError{StoreErrorCode::Encode, QStringLiteral("\"duration\" is not a finite number"), {}};
    // An unset time has no stored form (a fixed stand-in date would read back as real).
    if (!e.timestamp.isValid()) return QVError{StoreErrorCode::Encode, QStringLiteral("\"timestamp\" is not set"), {}};
    nlohmann::json o = nlohmann::json::object();
    o["id"] = json::formatUuid(e.id);
    o["text"] = e.text.toStdString();
    o["rawText"] = e.rawText.toStdString();
    o["timestamp"] = json::formatDate(e.timestamp);
    json::putOptional(o, "appName", e.appName, json::toStd);
    json::putOptional(o, "appBundleId", e.appBundleId, json::toStd);
    o["duration"] = e.duration;
    array.push_back(std::move(o));
  }
  return QByteArray::fromStdString(array.dump());
}

QVResult<std::vector<DictationEntry>> decodeDictationEntries(const QByteArray& bytes) {
  try {
    const nlohmann::json array = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    if (!array.is_array()) throw json::FieldError("the history is not an array");
    std::vector<DictationEntry> out;
    for (const auto& o : array) {
      json::requireObject(o, "entry");
      DictationEntry e;
      e.id = json::requiredUuid(o, "id");
      e.text = json::requiredString(o, "text");
      e.rawText = json::requiredString(o, "rawText");
      e.timestamp = json::requiredDate(o, "timestamp");
      e.appName = json::optionalString(o, "appName");
      e.appBundleId = json::optionalString(o, "appBundleId");
      e.duration = json::requiredNumber(o, "duration");
      // 1e400 reads as infinity, which the writer refuses: refuse it here instead.
      if (!std::isfinite(e.duration)) throw json::FieldError("\"duration\" is out of range");
      out.push_back(std::move(e));
    }
    return out;
  } catch (const std::exception& e) {
    return QVError{StoreErrorCode::Decode, describeDecodeError(e), {}};
  }
}

DictationHistory::DictationHistory(SettingsStore& settings, StorageCryptoContext crypto, Clock& clock, QString folder)
    : m_settings(settings), m_crypto(std::move(crypto)), m_clock(clock), m_folder(std::move(folder)) {
  ensurePrivateDirectory(m_folder);  // a failure shows up as a failed save
  m_filePath = m_folder + QLatin1Char('/') + QLatin1String(fileName);
  removeStaleTempFiles(kStaleTempAgeSeconds);
  load();
}

int DictationHistory::removeStaleTempFiles(qint64 minAgeSeconds) {
  const QString target = QLatin1String(fileName);
  return qv::removeStaleTempFiles(m_folder, [&](const QString& t) { return t == target; }, minAgeSeconds);
}

void DictationHistory::add(DictationEntry entry) {
  std::vector<DictationEntry> list = entries.get();
  list.insert(list.begin(), entry);
  if (list.size() > std::size_t(maxEntries)) list.resize(maxEntries);
  entries = std::move(list);
  save();
  if (onEntrySaved) onEntrySaved(entry);
}

void DictationHistory::remove(const QUuid& id) {
  std::vector<DictationEntry> list = entries.get();
  std::erase_if(list, [&](const DictationEntry& e) { return e.id == id; });
  entries = std::move(list);
  save();
}

bool DictationHistory::save() {
  auto fail = [](const QString& why) {
    appLog(QStringLiteral("Failed to save dictation history: ") + why);
    return false;
  };
  auto encoded = encodeDictationEntries(entries.get());
  if (isError(encoded)) return fail(std::get<QVError>(encoded).message);
  auto sealed = encryptForStorage(m_crypto, std::get<QByteArray>(encoded));
  if (std::holds_alternative<StorageCryptoError>(sealed)) return fail(std::get<StorageCryptoError>(sealed).message);
  QString error;
  if (!writeFileAtomically(m_filePath, std::get<QByteArray>(sealed), &error)) return fail(error);
  return true;
}

void DictationHistory::load() {
  if (auto legacy = m_settings.dataValue(QString::fromLatin1(legacyKey))) {
    auto decoded = decodeDictationEntries(*legacy);
    if (!isError(decoded)) {
      entries = std::move(std::get<std::vector<DictationEntry>>(decoded));
      // Only a history that is safely in the file may leave the settings; otherwise the
      // next launch migrates it again.
      if (save()) m_settings.remove(QString::fromLatin1(legacyKey));
      return;
    }
    // Left in place; it is tried again at the next launch.
  }
  FileReadResult read = readRegularFile(m_filePath, kMaxHistoryFileBytes);
  if (read.status == FileReadStatus::Missing) return;
  if (read.status != FileReadStatus::Ok) {
    moveAside(read.error);
    return;
  }
  const QByteArray raw = std::move(read.data);
  auto decoded = decodeDictationEntries(decryptFromStorage(m_crypto, raw));
  if (isError(decoded)) {
    moveAside(std::get<QVError>(decoded).message);
    return;
  }
  entries = std::move(std::get<std::vector<DictationEntry>>(decoded));
}

void DictationHistory::moveAside(const QString& reason) {
  const QString stamp = QString::fromStdString(json::formatDate(m_clock.now()));
  QString target = m_filePath + QStringLiteral(".unreadable-") + stamp;
  for (int n = 2; QFileInfo::exists(target); ++n)
    target = m_filePath + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
  if (QFile::rename(m_filePath, target))
    appLog(QStringLiteral("Dictation history could not be read (%1); kept it as %2").arg(reason, QFileInfo(target).fileName()));
  else
    appLog(QStringLiteral("Dictation history could not be read (%1) and could not be moved aside").arg(reason));
}

}  // namespace qv
