#include "telemetry/analytics.h"

namespace qv::telemetry {

void RecordingAnalytics::capture(const QString& event, const QJsonObject& properties) {
  events.push_back({event, properties});
}

}  // namespace qv::telemetry
