#pragma once
// Every folder the application reads or writes comes from here, so tests can point all
// of them at one temporary directory.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qv {

struct Paths {
  QString home;                // $HOME
  QString applicationSupport;  // $XDG_DATA_HOME, else ~/.local/share
  QString caches;              // $XDG_CACHE_HOME, else ~/.cache
  QString config;              // $XDG_CONFIG_HOME, else ~/.config
  QString temporary;           // $TMPDIR, else /tmp

  // From the environment. Relative XDG values are ignored, as the XDG rules ask.
  static Paths fromEnvironment();
  // Every folder below `root` (home, data, cache, config, tmp); creates nothing.
  static Paths underRoot(const QString& root);

  // The folders in use: the override when one is set, else fromEnvironment().
  // Thread-safe; returns a copy.
  static Paths current();
  // Tests only: replaces current() until reset with std::nullopt.
  static void setOverride(std::optional<Paths> paths);

  // "Quorvel" in the application support folder: the local library and our own files.
  QString quorvelSupportFolder() const;
  // "Quorvel" in the config folder: the settings file.
  QString quorvelConfigFolder() const;
};

// Creates `path` and any missing parent with mode 0700; an existing folder is left as it
// is. Returns false (with a reason in `error`) when a folder cannot be made or a file
// stands in the way.
bool ensurePrivateDirectory(const QString& path, QString* error = nullptr);

// Replaces `path` with `data` so that a reader sees the old file or the new one, never a
// part: a temporary file beside it (O_EXCL, 0600) is written, synced and renamed over the
// target, then the folder is synced. The parent folder must exist. The result is 0600.
bool writeFileAtomically(const QString& path, QByteArrayView data, QString* error = nullptr);

}  // namespace qv
