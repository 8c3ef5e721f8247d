#include "platform/clipboard.h"

namespace qv {

std::optional<QString> ClipboardContents::text() const {
  for (const auto& [type, bytes] : formats)
    if (type == QLatin1String("text/plain")) return QString::fromUtf8(bytes);
  return std::nullopt;
}

}  // namespace qv
