#include "llm/model_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

#include "base/app_log.h"

namespace qv::llm {

namespace {

bool jsonParses(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return true;  // unreadable is not proof of damage
  QJsonParseError error{};
  QJsonDocument::fromJson(f.readAll(), &error);
  return error.error == QJsonParseError::NoError;
}

bool safetensorsWhole(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return true;
  const qint64 size = f.size();
  if (size < 8) return false;
  const QByteArray lengthBytes = f.read(8);
  quint64 headerLen = 0;
  std::memcpy(&headerLen, lengthBytes.constData(), 8);  // little-endian host
  if (headerLen > quint64(size - 8)) return false;
  QJsonParseError error{};
  const QJsonDocument header = QJsonDocument::fromJson(f.read(qint64(headerLen)), &error);
  if (error.error != QJsonParseError::NoError || !header.isObject()) return false;
  qint64 dataEnd = 0;
  const QJsonObject tensors = header.object();
  for (auto it = tensors.begin(); it != tensors.end(); ++it) {
    if (it.key() == u"__metadata__") continue;
    const QJsonArray offsets = it.value().toObject().value("data_offsets").toArray();
    if (offsets.size() == 2) dataEnd = std::max(dataEnd, qint64(offsets.at(1).toDouble()));
  }
  return 8 + qint64(headerLen) + dataEnd <= size;
}

}  // namespace

QStringList removeDamagedModelFiles(const QString& folder) {
  QStringList removed;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
    const QString path = dir.filePath(name);
    bool damaged = false;
    if (name.endsWith(QLatin1String(".json"))) damaged = !jsonParses(path);
    else if (name.endsWith(QLatin1String(".safetensors"))) damaged = !safetensorsWhole(path);
    if (damaged && QFile::remove(path)) {
      appLog("Removed damaged model file " + name + " from " + folder + "; it will be downloaded again");
      removed << name;
    }
  }
  return removed;
}

}  // namespace qv::llm
