#include "platform/xdg_data_dirs.h"

#include <QDir>

namespace qv {

QStringList xdgDataDirs() {
  QStringList dirs;
  const QString home = qEnvironmentVariable("XDG_DATA_HOME");
  dirs.append(home.startsWith(QLatin1Char('/')) ? home : QDir::homePath() + QStringLiteral("/.local/share"));
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) system = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& d : system.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (d.startsWith(QLatin1Char('/'))) dirs.append(d);
  return dirs;
}

}  // namespace qv
