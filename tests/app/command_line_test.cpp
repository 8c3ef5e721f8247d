#include "app/command_line.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace qv::command_line_test {
namespace {

TEST(CommandLine, HelpAndVersionAnswerWhileEverythingElseStartsTheApplication) {
  using R = CommandLineRequest;
  const std::pair<QStringList, R> rows[] = {
      {{"quorvel"}, R::start},
      {{"quorvel", "--help"}, R::help},
      {{"quorvel", "-h"}, R::help},
      {{"quorvel", "--version"}, R::version},
      {{"quorvel", "-v"}, R::version},
      {{"quorvel", "--version", "--help"}, R::help},
      // The developer modes and anything unknown are not answered here.
      {{"quorvel", "--benchmark", "quick"}, R::start},
      {{"quorvel", "--benchmark=quick"}, R::start},
      {{"quorvel", "--search-bench"}, R::start},
      {{"quorvel", "--benchmark-4b"}, R::start},
      {{"quorvel", "--no-such-option", "file"}, R::start},
      {{"quorvel", "--no-such-option", "--version"}, R::version},
  };
  for (const auto& [args, expected] : rows) {
    SCOPED_TRACE(args.join(' ').toStdString());
    EXPECT_EQ(commandLineRequest(args), expected);
  }
}

TEST(CommandLine, HelpListsTheOptionsAndSaysWhereTheLogGoes) {
  const QString help = commandLineHelp(QStringLiteral("the systemd journal (journalctl -t com.quorvel.app)"));
  for (const char* text : {"Usage:", "--help", "--version", "--search-bench", "--benchmark-4b", "--benchmark ",
                           "The log goes to the systemd journal (journalctl -t com.quorvel.app)."})
    EXPECT_TRUE(help.contains(QLatin1String(text))) << text << "\n" << help.toStdString();
  EXPECT_TRUE(help.endsWith('\n'));

  QCoreApplication::setApplicationName("Quorvel");
  QCoreApplication::setApplicationVersion("1.2.3");
  EXPECT_EQ(commandLineVersion(), "Quorvel 1.2.3\n");
}

}  // namespace
}  // namespace qv::command_line_test
