// Small file and date helpers shared by the storage tests.
#pragma once

#include "calendar/json_fields.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

namespace qv::test {

// A date written the way the library files write them.
inline QDateTime at(const char* iso) { return *json::parseDate(iso); }

// The whole file, or nothing when it cannot be opened.
inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace qv::test
