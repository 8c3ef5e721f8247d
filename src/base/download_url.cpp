#include "base/download_url.h"

#include <QHostAddress>

namespace qv {

bool isLoopbackHost(const QString& host) {
  if (host == u"localhost") return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

std::optional<QUrl> downloadFileUrl(const QUrl& base, const QStringList& segments) {
  if (!base.isValid()) return std::nullopt;
  const QString scheme = base.scheme().toLower();
  if (scheme != u"https" && !(scheme == u"http" && isLoopbackHost(base.host()))) return std::nullopt;
  QStringList encoded;
  for (const QString& s : segments) {
    if (s == u"." || s == u"..") return std::nullopt;
    encoded << QString::fromLatin1(QUrl::toPercentEncoding(s));
  }
  QString path = base.path(QUrl::FullyEncoded);
  if (!path.endsWith(u'/')) path += u'/';
  QUrl url = base;
  url.setPath(path + encoded.join(u'/'), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace qv
