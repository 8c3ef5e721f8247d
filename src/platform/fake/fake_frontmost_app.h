#pragma once
// A frontmost application and installed icons that the test sets.

#include "platform/frontmost_app.h"

namespace qv {

class FakeFrontmostApp final : public FrontmostAppSource {
public:
  FrontmostAppInfo frontmost;
  std::map<QString, QImage> installedIcons;  // by desktop-entry id

  FrontmostAppInfo frontmostAppInfo() const override { return frontmost; }
  std::optional<QImage> appIcon(const std::optional<QString>& bundleId) const override;
};

}  // namespace qv
