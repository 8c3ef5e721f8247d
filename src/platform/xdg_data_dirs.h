#pragma once
// The XDG data folders in search order: $XDG_DATA_HOME (default ~/.local/share), then
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share). Relative entries are ignored,
// as the base-directory rules say.

#include <QStringList>

namespace qv {

QStringList xdgDataDirs();

}  // namespace qv
