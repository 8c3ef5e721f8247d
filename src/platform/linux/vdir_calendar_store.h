#pragma once
// The calendar store over iCalendar files in vdir folders, as calendar sync tools write
// them: one folder per calendar holding one .ics file per event, with "displayname" and
// "color" files beside them. The accounts come from a small file of our own:
//
//   {"accounts": [{"folder": "~/.calendars/work", "title": "Work", "kind": "caldav",
//                  "addresses": ["me@example.com"]}]}
//
// kind is "local", "caldav", "subscribed" (read-only) or "birthdays" (read-only); a
// folder holds one calendar per sub-folder, or is itself the calendar when it has none.
// The folders that vdirsyncer and khal are configured with are added to these (see
// vdir_discovery.h) unless the file has "discover": false; a folder both name is one
// calendar, read with the first account that names it (the file's own come first).
// "addresses" are the user's own e-mail addresses, which mark the current user among the
// attendees. Subscriptions are listed beside the accounts:
//
//   "subscriptions": [{"url": "webcal://example.com/holidays.ics", "title": "Holidays"}]
//
// each one fetched into a cache folder of its own (ics_feed_fetcher.h) and read from there
// as a read-only calendar of a "subscribed" account.
//
// Files are parsed off the main thread into an in-memory index that is refreshed when a
// watched folder changes; queries only read the index. Recurrences are expanded ahead
// off the main thread over a horizon around the present (and on demand outside it, in the
// background: a query there first gets nothing, and the change handler runs once the window
// is in), clipped to the window and capped in count per series, per file and in total; a
// file that did not change keeps its expansion. SUMMARY, LOCATION and DESCRIPTION are cut
// to a few hundred characters (the description to a few thousand) when read. Calendar
// identifiers are stable hashes of the folders; file names of new events are fresh UUIDs,
// never taken from calendar data.
//
// Access: there is no system prompt. Calendars are read when the folders give any and the
// user has not turned calendars off (a stored "granted": false, which the request for
// access asks our own question to change); with none it is not determined.
//
// REQUIRES: main thread, except the log callback, which is called from the loader too.

#include "platform/calendar_store.h"
#include "platform/clock.h"
#include "platform/linux/external_calendars.h"
#include "platform/linux/vdir_discovery.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

namespace vdir {
struct Index;
}
class IcsFeedFetcher;

struct VdirCalendarStoreOptions {
  QString accountsFile;  // see above; a missing file means no accounts
  QString consentFile;   // the stored answer to the access question
  // Where vdirsyncer's and khal's configurations are; absent: not looked at. Their folders
  // join those of the accounts file unless it says "discover": false.
  std::optional<VdirDiscoveryFiles> discovery;
  // Where subscriptions are cached, and the clock of their 15-minute refresh; without both,
  // subscriptions are not read.
  QString feedCacheFolder;
  Clock* clock = nullptr;
  qint64 maxFeedBytes = 8 * 1024 * 1024;
  std::shared_ptr<CalendarConsentPrompt> prompt;
  // Thread-safe; gets one line per skipped file or capped series.
  std::function<void(const QString&)> log;
  // The present, for the expansion horizon; empty: system time. Called on the main thread.
  std::function<QDateTime()> now;
  // Stores new events in the calendars handed in by setExternalCalendars().
  ExternalCalendarWriter externalWriter;
  qint64 maxFileBytes = 4 * 1024 * 1024;
  int maxOccurrencesPerSeries = 5000;  // within one expansion
  int maxRecurrenceSteps = 200000;     // iterator steps per series and expansion
  // The same per file and for all files together, so that many series cannot add up.
  qint64 maxOccurrencesPerFile = 20000;
  qint64 maxRecurrenceStepsPerFile = 1000000;
  qint64 maxOccurrencesInTotal = 200000;
  qint64 maxRecurrenceStepsInTotal = 10000000;
};

class VdirCalendarStore final : public QObject, public CalendarStore {
  Q_OBJECT
public:
  // "calendars.json" and "calendar-access.json" in `quorvelConfigFolder`.
  static QString defaultAccountsFile(const QString& quorvelConfigFolder);
  static QString defaultConsentFile(const QString& quorvelConfigFolder);

  // Starts loading in the background.
  explicit VdirCalendarStore(VdirCalendarStoreOptions options, QObject* parent = nullptr);
  ~VdirCalendarStore() override;

  int authorizationStatus() const override;
  QCoro::Task<CalendarAccessReply> requestFullAccess() override;
  std::vector<CalendarSource> sources() const override;
  std::vector<CalendarInfo> calendars() const override;
  std::optional<QString> defaultCalendarIdentifier() const override { return std::nullopt; }
  std::vector<CalendarEvent> events(const QDateTime& from, const QDateTime& to,
                                    const std::vector<QString>* calendarIds) const override;
  std::variant<CalendarEvent, QString> saveEvent(const NewCalendarEvent& event) override;
  void refreshSourcesIfNecessary() override {}
  void setChangeHandler(std::function<void()> handler) override { m_changed = std::move(handler); }

  // The calendars of the desktop's calendar server, merged with the folders' (a folder or
  // feed mirroring one of them by address is left out); re-read in the background.
  void setExternalCalendars(std::shared_ptr<const ExternalCalendarSet> calendars);

  // Fetches every subscription now (a fresh store also fetches them at once).
  void refreshSubscriptions();
  // Where the calendars come from ("Calendars from vdirsyncer, khal."), or, with none,
  // where they are looked for.
  QString originsText() const;

  // Re-reads the accounts and changed files on the calling thread (tests, benchmarks).
  void reloadNow();
  // Re-reads in the background; the change handler runs once the new index is in place.
  void reload();
  bool isLoaded() const { return m_index != nullptr; }
  // The folder of a calendar (tests).
  std::optional<QString> folderOf(const QString& calendarIdentifier) const;

signals:
  void indexReplaced();

private:
  void install(std::shared_ptr<const vdir::Index> index);
  void watch(const vdir::Index& index);
  std::shared_ptr<const vdir::Index> build(const std::shared_ptr<const vdir::Index>& previous, qint64 nowMs,
                                           const std::shared_ptr<const ExternalCalendarSet>& external) const;
  qint64 nowMs() const;
  void onWatchedChange();
  void expandOutsideHorizon(qint64 fromMs, qint64 toMs);

  VdirCalendarStoreOptions m_options;
  std::shared_ptr<const vdir::Index> m_index;
  std::shared_ptr<const ExternalCalendarSet> m_external;
  std::optional<bool> m_consent;
  std::function<void()> m_changed;
  QFileSystemWatcher m_watcher;
  std::unique_ptr<IcsFeedFetcher> m_feeds;
  QThreadPool m_loader;  // one thread; waited for on destruction
  bool m_loading = false;
  bool m_reloadAgain = false;
  bool m_extraPending = false;
  std::optional<std::pair<qint64, qint64>> m_extraWanted;
};

}  // namespace qv
