#pragma once
// In-process named notifications between windows and managers.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

namespace qv {

namespace notifications {
inline const QString kOpenLibrary = QStringLiteral("openLibrary");
inline const QString kOpenLibrarySettings = QStringLiteral("openLibrarySettings");
inline const QString kOpenLibraryUpcoming = QStringLiteral("openLibraryUpcoming");
inline const QString kAudioCaptureStateChanged = QStringLiteral("AudioCaptureManager.stateChanged");
}  // namespace notifications

class NotificationCenter {
public:
  using Handler = std::function<void(const QVariantMap& userInfo)>;
  using ObserverId = std::uint64_t;

  static NotificationCenter& shared();

  // Delivers to every observer of `name`: at once when the observer's context lives on
  // the posting thread, else queued to the context's thread. Thread-safe.
  void post(const QString& name, const QVariantMap& userInfo = {});

  // Observes `name` until removeObserver() or until `context` is destroyed.
  ObserverId addObserver(const QString& name, QObject* context, Handler handler);
  void removeObserver(ObserverId id);

private:
  struct Entry {
    ObserverId id;
    QString name;
    QPointer<QObject> context;
    Handler handler;
  };
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  ObserverId m_nextId = 1;
};

}  // namespace qv
