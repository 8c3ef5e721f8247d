#include "base/notification_center.h"

#include <QMetaObject>
#include <QThread>

namespace qv {

NotificationCenter& NotificationCenter::shared() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
  std::vector<Entry> targets;
  {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [](const Entry& e) { return e.context.isNull(); });
    for (const Entry& e : m_entries)
      if (e.name == name) targets.push_back(e);
  }
  for (const Entry& e : targets) {
    QObject* ctx = e.context.data();
    if (!ctx) continue;
    if (ctx->thread() == QThread::currentThread()) {
      e.handler(userInfo);
    } else {
      QMetaObject::invokeMethod(ctx, [handler = e.handler, userInfo] { handler(userInfo); }, Qt::QueuedConnection);
    }
  }
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, QObject* context,
                                                               Handler handler) {
  std::lock_guard lock(m_mutex);
  const ObserverId id = m_nextId++;
  m_entries.push_back(Entry{id, name, context, std::move(handler)});
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_entries, [id](const Entry& e) { return e.id == id; });
}

}  // namespace qv
