#pragma once
// Media keys over MPRIS on the session bus: the play key tells every player that reports
// itself paused to play. A playing or stopped player is left alone, so the key never
// pauses anything. The press acts on key down; key up does nothing.

#include "platform/media_keys.h"

#include <QDBusConnection>
#include <QObject>

namespace qv {

class MprisMediaKeys final : public QObject, public MediaKeys {
  Q_OBJECT
public:
  explicit MprisMediaKeys(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  void postMediaKey(bool keyDown, std::uint32_t keyType) override;

private:
  void playIfPaused(const QString& service);
  QDBusConnection m_bus;
};

}  // namespace qv
