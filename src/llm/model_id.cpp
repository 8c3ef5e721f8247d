#include "llm/model_id.h"

#include <QDir>
#include <QStringList>

namespace qv::llm {

bool isValidModelId(const QString& id) {
  const QStringList segments = id.split(u'/');
  if (segments.size() < 1 || segments.size() > 2) return false;
  for (const QString& s : segments) {
    if (s.isEmpty() || s == u"." || s == u"..") return false;
    for (QChar c : s) {
      const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                      c == u'.' || c == u'_' || c == u'-';
      if (!ok) return false;
    }
  }
  return true;
}

QString lastModelIdSegment(const QString& id) { return id.section(u'/', -1); }

std::optional<QString> folderUnderRoot(const QString& root, const QString& relative) {
  if (root.isEmpty() || QDir::isAbsolutePath(relative)) return std::nullopt;
  const QString cleanRoot = QDir::cleanPath(root);
  const QString folder = QDir::cleanPath(cleanRoot + u'/' + relative);
  const QString prefix = cleanRoot.endsWith(u'/') ? cleanRoot : cleanRoot + u'/';
  if (!folder.startsWith(prefix) || folder.size() == prefix.size()) return std::nullopt;
  return folder;
}

}  // namespace qv::llm
