#include "platform/linux/mpris_media_keys.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace qv {

namespace {
const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
}  // namespace

MprisMediaKeys::MprisMediaKeys(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

void MprisMediaKeys::postMediaKey(bool keyDown, std::uint32_t keyType) {
  if (!keyDown || keyType != kMediaKeyPlay || !m_bus.isConnected()) return;
  const QDBusMessage list = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QStringList> reply = *w;
    if (reply.isError()) return;
    for (const QString& name : reply.value())
      if (name.startsWith(kPlayerPrefix)) playIfPaused(name);
  });
}

void MprisMediaKeys::playIfPaused(const QString& service) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, kPlayerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kPlayerInterface << QStringLiteral("PlaybackStatus");
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *w;
    if (reply.isError() || reply.value().variant().toString() != QLatin1String("Paused")) return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(service, kPlayerPath, kPlayerInterface, QStringLiteral("Play")));
  });
}

}  // namespace qv
