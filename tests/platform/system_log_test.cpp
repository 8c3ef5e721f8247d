#include "platform/system_log.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The message must reach syslog as data: conversions in it are never expanded (a "%n"
// used as a format would write through a garbage pointer).
TEST(SyslogSink, MessagesAreNeverFormats) {
  SystemLogSink& sink = systemLogSink();
  EXPECT_EQ(&sink, &systemLogSink());
  sink.writeInfo(QStringLiteral("Quorvel test: %s %s %n %x %99999999d"));
  sink.writeInfo(QString());
  sink.writeInfo(QString::fromUtf8("multi\nline \u00e9"));
}

}  // namespace
}  // namespace qv
