#pragma once
// Addresses of model files on a download server. Model names and file names come from
// settings and server manifests, so every segment is checked and percent-encoded here.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace qv {

bool isLoopbackHost(const QString& host);

// `base` with `segments` appended, each percent-encoded. Nothing for a base that is not
// HTTPS (plain HTTP only to a loopback host), for a "." or ".." segment, or for an
// address that does not come out valid.
std::optional<QUrl> downloadFileUrl(const QUrl& base, const QStringList& segments);

}  // namespace qv
