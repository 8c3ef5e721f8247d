#include "platform/key_synth.h"

#include "platform/xdg_data_dirs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTextStream>

namespace qv {

ChordKeys chordKeys(KeyChord chord, bool terminalEmulator) {
  switch (chord) {
    case KeyChord::copy:
      return terminalEmulator ? ChordKeys{{SynthKey::control, SynthKey::shift}, SynthKey::c}
                              : ChordKeys{{SynthKey::control}, SynthKey::c};
    case KeyChord::paste:
      return terminalEmulator ? ChordKeys{{SynthKey::control, SynthKey::shift}, SynthKey::v}
                              : ChordKeys{{SynthKey::control}, SynthKey::v};
    case KeyChord::selectAll:
      return ChordKeys{{SynthKey::control}, SynthKey::a};
    case KeyChord::end:
      return ChordKeys{{}, SynthKey::end};
  }
  return ChordKeys{{}, SynthKey::end};
}

namespace {

// The Categories list of the [Desktop Entry] group, or none when the file is unreadable.
std::optional<QStringList> desktopCategories(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  QTextStream in(&f);
  bool inMain = false;
  QStringList categories;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inMain = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMain) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || line.left(eq).trimmed() != QLatin1String("Categories")) continue;
    categories = line.mid(eq + 1).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
  }
  return categories;
}

}  // namespace

bool isTerminalEmulatorEntry(const QString& desktopEntryId, const QStringList& dataDirs) {
  // An id is a file name: "sub-app" may live at sub/app.desktop, but never outside the folder.
  if (desktopEntryId.isEmpty() || desktopEntryId.contains(QLatin1Char('/')) || desktopEntryId.startsWith(QLatin1Char('.')))
    return false;
  const QStringList dirs = dataDirs.isEmpty() ? xdgDataDirs() : dataDirs;
  for (const QString& dir : dirs) {
    const QString apps = dir + QStringLiteral("/applications");
    if (auto categories = desktopCategories(apps + QLatin1Char('/') + desktopEntryId + QStringLiteral(".desktop")))
      return categories->contains(QStringLiteral("TerminalEmulator"));
    // "org-kde-konsole" may be org/kde/konsole.desktop: ids of nested entries use dashes.
    QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QString id = QDir(apps).relativeFilePath(path);
      id.chop(8);
      id.replace(QLatin1Char('/'), QLatin1Char('-'));
      if (id != desktopEntryId) continue;
      if (auto categories = desktopCategories(path)) return categories->contains(QStringLiteral("TerminalEmulator"));
    }
  }
  return false;
}

void SyntheticKeyLog::prune() {
  const std::int64_t now = m_clock.monotonicMs();
  while (!m_posted.empty() && now - m_posted.front().atMs > kMatchWindowMs) m_posted.pop_front();
}

void SyntheticKeyLog::remember(std::uint32_t keyCode, bool press) {
  prune();
  m_posted.push_back({keyCode, press, m_clock.monotonicMs()});
}

bool SyntheticKeyLog::consume(std::uint32_t keyCode, bool press) {
  prune();
  for (auto it = m_posted.begin(); it != m_posted.end(); ++it) {
    if (it->keyCode == keyCode && it->press == press) {
      m_posted.erase(it);
      return true;
    }
  }
  return false;
}

void SyntheticKeyLog::notePhysical(std::uint32_t keyCode, bool press) {
  if (press) m_held.insert(keyCode);
  else m_held.erase(keyCode);
}

void SyntheticKeyLog::setTracking(bool tracking) {
  m_tracking = tracking;
  if (!tracking) m_held.clear();
}

}  // namespace qv
