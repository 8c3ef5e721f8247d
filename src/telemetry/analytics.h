#pragma once
// What other subsystems use of analytics: capturing an event with its properties and the
// device profile. The network client implements this; RecordingAnalytics keeps events in
// memory (tests, and builds without a client).
//
// REQUIRES: main thread.

#include <QJsonObject>
#include <QString>

#include <vector>

namespace qv::telemetry {

class Analytics {
public:
  virtual ~Analytics() = default;
  virtual void capture(const QString& event, const QJsonObject& properties) = 0;
  // Facts about the machine ("chip_family", ...).
  virtual QJsonObject deviceProfile() const = 0;
};

class RecordingAnalytics final : public Analytics {
public:
  struct Event {
    QString name;
    QJsonObject properties;
  };
  void capture(const QString& event, const QJsonObject& properties) override;
  QJsonObject deviceProfile() const override { return profile; }

  QJsonObject profile;
  std::vector<Event> events;
};

}  // namespace qv::telemetry
