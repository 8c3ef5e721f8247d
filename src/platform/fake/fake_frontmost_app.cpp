#include "platform/fake/fake_frontmost_app.h"

namespace qv {

std::optional<QImage> FakeFrontmostApp::appIcon(const std::optional<QString>& bundleId) const {
  if (!bundleId || bundleId->isEmpty()) return std::nullopt;
  auto it = installedIcons.find(*bundleId);
  if (it == installedIcons.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv
