#include "platform/linux/vdir_calendar_store.h"

#include "platform/linux/ics_feed_fetcher.h"
#include "platform/linux/vdir_discovery.h"
#include "platform/regular_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QUuid>

extern "C" {
#include <libical/ical.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace qv {

namespace vdir {

// How a wall time is read: UTC, floating (the user's zone) or a named zone.
struct Zone {
  enum class Kind { utc, floating, named } kind = Kind::floating;
  QTimeZone tz;
};

// One VEVENT: a series master (with its rule) or a single changed occurrence of one.
struct Component {
  CalendarEvent proto;  // everything but the dates
  icaltimetype start{};
  Zone zone;
  bool allDay = false;
  qint64 durationMs = 0;  // timed events
  int durationDays = 1;   // all-day events
  QByteArray rrule;       // empty: no rule
  std::vector<icaltimetype> rdates;
  std::set<qint64> exdates;  // occurrence starts, ms since the epoch
  std::optional<qint64> recurrenceIdMs;
  bool cancelled = false;
};

// The events of one UID in one file: the master and its changed occurrences.
struct Item {
  std::optional<Component> master;
  std::vector<Component> overrides;
};

struct ParsedFile {
  QString path;
  QString contextKey;  // the calendar and the account's addresses it was read with
  qint64 mtimeMs = 0;
  qint64 size = 0;
  QByteArray digest;  // of the text, for calendars handed in as text rather than files
  std::vector<Item> items;
};

struct Occurrence {
  qint64 startMs;
  qint64 endMs;
  const Component* component;
};

struct Account {
  QString folder;
  QString title;
  CalendarSourceType type = CalendarSourceType::local;
  QStringList addresses;  // lower case
  bool readOnly = false;
  bool singleCalendar = false;  // the folder is the calendar, even with sub-folders
  QString origin = QStringLiteral("file");  // "file" (calendars.json), "subscription", "vdirsyncer", "khal"
  QString remoteUrl;  // the web address the folder mirrors, when known
};

struct Index {
  std::vector<Account> accounts;
  std::vector<IcsFeed> feeds;  // the subscriptions, fetched into folders of their own
  std::vector<CalendarSource> sources;
  std::vector<CalendarInfo> calendars;
  std::map<QString, QString> folderById;
  std::map<QString, QString> externalById;  // calendar identifier -> the server's calendar uid
  std::shared_ptr<const ExternalCalendarSet> external;
  QStringList watchedFolders;
  std::map<QString, std::shared_ptr<const ParsedFile>> files;  // by path
  qint64 horizonFromMs = 0;
  qint64 horizonToMs = 0;
  std::vector<Occurrence> occurrences;  // lasting at most a day, by start
  std::vector<Occurrence> longOccurrences;
  // Each file's occurrences over the horizon, kept while the file and the horizon stay.
  std::map<QString, std::shared_ptr<const std::vector<Occurrence>>> expansions;  // by path
  // One window outside the horizon, expanded in the background on demand.
  std::optional<std::pair<qint64, qint64>> extraWindow;
  std::vector<Occurrence> extraOccurrences;
  bool changed = true;  // differs from the index it was built from
};

namespace {

constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kHorizonBackMs = 45 * kDayMs;
constexpr qint64 kHorizonAheadMs = 120 * kDayMs;
constexpr qint64 kExtraWindowPadMs = 7 * kDayMs;
constexpr int kMaxTitleChars = 256;
// Text fields of an event, in UTF-16 units: the views show a line or two of them.
constexpr qsizetype kMaxSummaryUnits = 512;
constexpr qsizetype kMaxLocationUnits = 512;
constexpr qsizetype kMaxDescriptionUnits = 4096;

QString stableId(const QString& prefix, const QString& text) {
  const QByteArray digest = QCryptographicHash::hash((prefix + text).toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.left(16).toHex().toUpper());
}

QString expandHome(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

std::optional<QString> text(const char* value) {
  if (!value) return std::nullopt;
  QString s = QString::fromUtf8(value);
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// At most `maxUnits` of `value`, cut at a grapheme boundary.
std::optional<QString> cappedText(const char* value, qsizetype maxUnits) {
  if (!value) return std::nullopt;
  // Converts no more than the cap can keep (UTF-8 spends at most four bytes on a unit).
  const qsizetype bytes = qsizetype(std::strlen(value));
  QString s = QString::fromUtf8(value, std::min(bytes, maxUnits * 4 + 4));
  if (s.size() > maxUnits) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.constData(), std::min(s.size(), maxUnits + 64));
    finder.setPosition(maxUnits);
    qsizetype cut = finder.isAtBoundary() ? maxUnits : finder.toPreviousBoundary();
    if (cut <= 0) cut = maxUnits - (s.at(maxUnits).isLowSurrogate() ? 1 : 0);
    s.truncate(cut);
  }
  if (s.isEmpty()) return std::nullopt;
  return s;
}

qint64 wallKey(int y, int mo, int d, int h, int mi, int s) {
  return ((((qint64(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + s;
}
qint64 wallKey(const icaltimetype& t) { return wallKey(t.year, t.month, t.day, t.hour, t.minute, t.second); }

QDateTime wallDateTime(const icaltimetype& t, const Zone& zone, bool allDay) {
  const QDate date(t.year, t.month, t.day);
  const QTime time = allDay ? QTime(0, 0) : QTime(t.hour, t.minute, t.second);
  switch (zone.kind) {
    case Zone::Kind::utc: return QDateTime(date, time, Qt::UTC);
    case Zone::Kind::named: return QDateTime(date, time, zone.tz);
    case Zone::Kind::floating: break;
  }
  return QDateTime(date, time, Qt::LocalTime);
}

qint64 instantMs(const icaltimetype& t, const Zone& zone, bool allDay) {
  return wallDateTime(t, zone, allDay).toMSecsSinceEpoch();
}

// The wall-clock key of an instant in the zone.
qint64 wallKeyOf(qint64 ms, const Zone& zone) {
  QDateTime dt;
  switch (zone.kind) {
    case Zone::Kind::utc: dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); break;
    case Zone::Kind::named: dt = QDateTime::fromMSecsSinceEpoch(ms, zone.tz); break;
    case Zone::Kind::floating: dt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime); break;
  }
  const QDate d = dt.date();
  const QTime t = dt.time();
  return wallKey(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::optional<QTimeZone> zoneNamed(const QString& tzid) {
  QTimeZone tz(tzid.toUtf8());
  if (tz.isValid()) return tz;
  const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(tzid.toUtf8());
  if (!iana.isEmpty() && (tz = QTimeZone(iana)).isValid()) return tz;
  // Prefixed forms such as "/freeassociation.sourceforge.net/Europe/Berlin".
  const QStringList parts = tzid.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < parts.size(); ++i) {
    tz = QTimeZone(parts.mid(i).join(QLatin1Char('/')).toUtf8());
    if (tz.isValid()) return tz;
  }
  return std::nullopt;
}

Zone zoneOf(icalproperty* prop, const icaltimetype& t, const QString& where,
            const std::function<void(const QString&)>& log) {
  Zone z;
  if (icaltime_is_utc(t)) {
    z.kind = Zone::Kind::utc;
    return z;
  }
  icalparameter* param = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER);
  const char* tzid = param ? icalparameter_get_tzid(param) : nullptr;
  if (!tzid || !*tzid || t.is_date) return z;  // floating
  if (const std::optional<QTimeZone> tz = zoneNamed(QString::fromUtf8(tzid))) {
    z.kind = Zone::Kind::named;
    z.tz = *tz;
  } else if (log) {
    log(QStringLiteral("Calendar: unknown time zone ") + QString::fromUtf8(tzid).left(64) + QStringLiteral(" in ") +
        where + QStringLiteral("; read as local time"));
  }
  return z;
}

int roleCode(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_ROLE_PARAMETER);
  if (!p) return 1;  // REQ-PARTICIPANT is the default
  switch (icalparameter_get_role(p)) {
    case ICAL_ROLE_CHAIR: return 3;
    case ICAL_ROLE_REQPARTICIPANT: return 1;
    case ICAL_ROLE_OPTPARTICIPANT: return 2;
    case ICAL_ROLE_NONPARTICIPANT: return 4;
    default: return 0;
  }
}

int statusCode(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
  if (!p) return 1;  // NEEDS-ACTION is the default
  switch (icalparameter_get_partstat(p)) {
    case ICAL_PARTSTAT_NEEDSACTION: return 1;
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    case ICAL_PARTSTAT_DELEGATED: return 5;
    case ICAL_PARTSTAT_COMPLETED: return 6;
    case ICAL_PARTSTAT_INPROCESS: return 7;
    default: return 0;
  }
}

QString addressOf(const QString& url) {
  QString a = url.trimmed();
  if (a.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) a = a.mid(7);
  return a.trimmed().toLower();
}

struct CalendarContext {
  QString calendarId;
  const Account* account;
  QString fileName;
};

std::optional<Component> readComponent(icalcomponent* ev, const CalendarContext& ctx,
                                       const std::function<void(const QString&)>& log) {
  const QString where = ctx.fileName;
  icalproperty* dtstartProp = icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY);
  if (!dtstartProp) {
    if (log) log(QStringLiteral("Calendar: event without a start skipped in ") + where);
    return std::nullopt;
  }
  const icaltimetype start = icalproperty_get_dtstart(dtstartProp);
  if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start) || start.year < 1900 || start.year > 9000) {
    if (log) log(QStringLiteral("Calendar: event with an unreadable start skipped in ") + where);
    return std::nullopt;
  }
  Component c;
  c.start = start;
  c.start.zone = nullptr;
  c.allDay = start.is_date != 0;
  c.zone = zoneOf(dtstartProp, start, where, log);
  const qint64 startMs = instantMs(start, c.zone, c.allDay);

  if (icalproperty* endProp = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY)) {
    const icaltimetype end = icalproperty_get_dtend(endProp);
    if (c.allDay) {
      c.durationDays = int(std::clamp<qint64>(QDate(start.year, start.month, start.day)
                                                  .daysTo(QDate(end.year, end.month, end.day)),
                                              1, 3660));
    } else {
      const qint64 endMs = instantMs(end, zoneOf(endProp, end, where, log), end.is_date != 0);
      c.durationMs = std::max<qint64>(0, endMs - startMs);
    }
  } else if (icalproperty* durProp = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY)) {
    const int seconds = icaldurationtype_as_int(icalproperty_get_duration(durProp));
    if (c.allDay)
      c.durationDays = std::max(1, seconds / 86400);
    else
      c.durationMs = std::max<qint64>(0, qint64(seconds) * 1000);
  }

  CalendarEvent& e = c.proto;
  e.eventIdentifier = text(icalcomponent_get_uid(ev));
  if (e.eventIdentifier) *e.eventIdentifier = e.eventIdentifier->trimmed();
  if (e.eventIdentifier && e.eventIdentifier->isEmpty()) e.eventIdentifier.reset();
  e.calendarItemIdentifier =
      stableId(QStringLiteral("item:"), ctx.calendarId + QLatin1Char('/') + ctx.fileName + QLatin1Char('/') +
                                            e.eventIdentifier.value_or(QString()));
  e.title = cappedText(icalcomponent_get_summary(ev), kMaxSummaryUnits);
  e.isAllDay = c.allDay;
  e.location = cappedText(icalcomponent_get_location(ev), kMaxLocationUnits);
  e.notes = cappedText(icalcomponent_get_description(ev), kMaxDescriptionUnits);
  if (icalproperty* url = icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY)) e.url = text(icalproperty_get_url(url));
  if (icalproperty* transp = icalcomponent_get_first_property(ev, ICAL_TRANSP_PROPERTY)) {
    const icalproperty_transp t = icalproperty_get_transp(transp);
    if (t == ICAL_TRANSP_TRANSPARENT || t == ICAL_TRANSP_TRANSPARENTNOCONFLICT)
      e.availability = CalendarAvailability::free;
  }
  e.calendarIdentifier = ctx.calendarId;
  for (icalproperty* a = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); a;
       a = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
    CalendarParticipant p;
    p.url = text(icalproperty_get_attendee(a));
    if (icalparameter* cn = icalproperty_get_first_parameter(a, ICAL_CN_PARAMETER)) p.name = text(icalparameter_get_cn(cn));
    p.roleCode = roleCode(a);
    p.statusCode = statusCode(a);
    p.isCurrentUser = p.url && ctx.account->addresses.contains(addressOf(*p.url));
    e.attendees.push_back(std::move(p));
  }
  if (icalproperty* status = icalcomponent_get_first_property(ev, ICAL_STATUS_PROPERTY))
    c.cancelled = icalproperty_get_status(status) == ICAL_STATUS_CANCELLED;

  if (icalproperty* rid = icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY)) {
    const icaltimetype t = icalproperty_get_recurrenceid(rid);
    c.recurrenceIdMs = instantMs(t, zoneOf(rid, t, where, log), t.is_date != 0);
    return c;
  }
  if (icalproperty* rule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
    const struct icalrecurrencetype r = icalproperty_get_rrule(rule);
    if (r.freq != ICAL_NO_RECURRENCE) {
      char* ruleText = icalrecurrencetype_as_string_r(const_cast<struct icalrecurrencetype*>(&r));
      if (ruleText) {
        c.rrule = QByteArray(ruleText);
        icalmemory_free_buffer(ruleText);
      }
    }
  }
  for (icalproperty* x = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); x;
       x = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
    const icaltimetype t = icalproperty_get_exdate(x);
    if (icaltime_is_null_time(t)) continue;
    const Zone z = t.is_date || (!icaltime_is_utc(t) && !icalproperty_get_first_parameter(x, ICAL_TZID_PARAMETER))
                       ? c.zone
                       : zoneOf(x, t, where, log);
    c.exdates.insert(instantMs(t, z, c.allDay));
  }
  for (icalproperty* x = icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY); x;
       x = icalcomponent_get_next_property(ev, ICAL_RDATE_PROPERTY)) {
    const struct icaldatetimeperiodtype d = icalproperty_get_rdate(x);
    if (!icaltime_is_null_time(d.time)) c.rdates.push_back(d.time);
  }
  return c;
}

void parseData(ParsedFile& parsed, const QByteArray& data, const CalendarContext& ctx,
               const std::function<void(const QString&)>& log);

std::shared_ptr<ParsedFile> parseFile(const QString& path, const QFileInfo& info, const CalendarContext& ctx,
                                      const VdirCalendarStoreOptions& options) {
  auto parsed = std::make_shared<ParsedFile>();
  parsed->path = path;
  parsed->contextKey = ctx.calendarId + QLatin1Char('|') + ctx.account->addresses.join(QLatin1Char(','));
  parsed->mtimeMs = info.lastModified().toMSecsSinceEpoch();
  parsed->size = info.size();
  const auto& log = options.log;
  if (info.size() > options.maxFileBytes) {
    if (log) log(QStringLiteral("Calendar: file too large, skipped: ") + ctx.fileName);
    return parsed;
  }
  // Never a blocking open: a named pipe among the calendar's files is skipped.
  const FileReadResult read = readRegularFile(path, options.maxFileBytes);
  if (read.status == FileReadStatus::TooLarge) {
    if (log) log(QStringLiteral("Calendar: file too large, skipped: ") + ctx.fileName);
    return parsed;
  }
  if (read.status != FileReadStatus::Ok) {
    if (log) log(QStringLiteral("Calendar: file unreadable, skipped: ") + ctx.fileName);
    return parsed;
  }
  parseData(*parsed, read.data, ctx, log);
  return parsed;
}

// Reads the events of one calendar object or file into `parsed`.
void parseData(ParsedFile& parsed, const QByteArray& data, const CalendarContext& ctx,
               const std::function<void(const QString&)>& log) {
  icalcomponent* root = icalparser_parse_string(data.constData());
  if (!root || (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT && icalcomponent_isa(root) != ICAL_VEVENT_COMPONENT)) {
    if (log) log(QStringLiteral("Calendar: file could not be parsed, skipped: ") + ctx.fileName);
    if (root) icalcomponent_free(root);
    return;
  }
  std::map<QString, Item> byUid;
  std::vector<QString> order;
  auto take = [&](icalcomponent* ev) {
    std::optional<Component> c = readComponent(ev, ctx, log);
    if (!c) return;
    const QString uid = c->proto.eventIdentifier.value_or(QString());
    auto [it, fresh] = byUid.try_emplace(uid);
    if (fresh) order.push_back(uid);
    if (c->recurrenceIdMs)
      it->second.overrides.push_back(std::move(*c));
    else if (!it->second.master)
      it->second.master = std::move(*c);
  };
  if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
    take(root);
  } else {
    for (icalcomponent* ev = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
      take(ev);
  }
  icalcomponent_free(root);
  for (const QString& uid : order) parsed.items.push_back(std::move(byUid[uid]));
}

void addOccurrence(std::vector<Occurrence>& out, qint64 start, const Component& c) {
  qint64 end = start + c.durationMs;
  if (c.allDay) {
    const QDateTime s = QDateTime::fromMSecsSinceEpoch(start, Qt::LocalTime);
    end = QDateTime(s.date().addDays(c.durationDays), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  }
  out.push_back({start, end, &c});
}

bool overlaps(qint64 start, qint64 end, qint64 fromMs, qint64 toMs) {
  return start < toMs && (end > fromMs || (start == end && start >= fromMs));
}

qint64 spanMs(const Component& c) { return c.allDay ? qint64(c.durationDays + 1) * kDayMs : c.durationMs; }

// What one expansion may still spend: a series, a file and all files together each have a
// cap on iterator steps and on occurrences, so no file, however crafted, costs more than its
// share.
struct Budget {
  qint64 fileSteps = 0;
  qint64 fileOccurrences = 0;
  qint64 totalSteps = 0;
  qint64 totalOccurrences = 0;
  int cappedSeries = 0;  // in the current file

  explicit Budget(const VdirCalendarStoreOptions& o)
      : totalSteps(o.maxRecurrenceStepsInTotal), totalOccurrences(o.maxOccurrencesInTotal) {}
  void startFile(const VdirCalendarStoreOptions& o) {
    fileSteps = o.maxRecurrenceStepsPerFile;
    fileOccurrences = o.maxOccurrencesPerFile;
    cappedSeries = 0;
  }
  bool canAdd() const { return fileOccurrences > 0 && totalOccurrences > 0; }
  void added() {
    --fileOccurrences;
    --totalOccurrences;
  }
  bool step() {
    if (fileSteps <= 0 || totalSteps <= 0) return false;
    --fileSteps;
    --totalSteps;
    return true;
  }
};

// Occurrences of one item that overlap [fromMs, toMs).
void expandItem(const Item& item, qint64 fromMs, qint64 toMs, const VdirCalendarStoreOptions& options,
                Budget& budget, std::vector<Occurrence>& out) {
  auto keep = [&](const Occurrence& o) {
    if (!overlaps(o.startMs, o.endMs, fromMs, toMs) || !budget.canAdd()) return false;
    out.push_back(o);
    budget.added();
    return true;
  };
  std::set<qint64> replaced;
  for (const Component& o : item.overrides) {
    replaced.insert(*o.recurrenceIdMs);
    if (o.cancelled) continue;
    const qint64 start = instantMs(o.start, o.zone, o.allDay);
    std::vector<Occurrence> one;
    addOccurrence(one, start, o);
    keep(one[0]);
  }
  if (!item.master) return;
  const Component& m = *item.master;
  auto consider = [&](qint64 start) {
    if (m.exdates.count(start) || replaced.count(start)) return false;
    std::vector<Occurrence> one;
    addOccurrence(one, start, m);
    return keep(one[0]);
  };
  if (m.rrule.isEmpty()) {
    consider(instantMs(m.start, m.zone, m.allDay));
  } else {
    struct icalrecurrencetype rule = icalrecurrencetype_from_string(m.rrule.constData());
    if (rule.freq == ICAL_NO_RECURRENCE) {
      consider(instantMs(m.start, m.zone, m.allDay));
    } else {
      // The iterator runs on wall times without a zone, so a UTC end of the rule is moved
      // into the series' own zone first; otherwise the last occurrence may be lost or gained.
      if (!icaltime_is_null_time(rule.until) && !rule.until.is_date && icaltime_is_utc(rule.until) &&
          m.zone.kind != Zone::Kind::utc) {
        const qint64 untilMs = instantMs(rule.until, Zone{Zone::Kind::utc, {}}, false);
        const QDateTime wall = m.zone.kind == Zone::Kind::named ? QDateTime::fromMSecsSinceEpoch(untilMs, m.zone.tz)
                                                                : QDateTime::fromMSecsSinceEpoch(untilMs, Qt::LocalTime);
        rule.until.year = wall.date().year();
        rule.until.month = wall.date().month();
        rule.until.day = wall.date().day();
        rule.until.hour = wall.time().hour();
        rule.until.minute = wall.time().minute();
        rule.until.second = wall.time().second();
        rule.until.zone = nullptr;
      }
      icalrecur_iterator* it = budget.canAdd() ? icalrecur_iterator_new(rule, m.start) : nullptr;
      // Compare wall times first, so occurrences far before the window cost no conversion.
      const qint64 lowKey = wallKeyOf(fromMs - spanMs(m) - kDayMs, m.zone);
      const qint64 highKey = wallKeyOf(toMs + kDayMs, m.zone);
      int steps = 0;
      int emitted = 0;
      bool capped = false;
      for (icaltimetype t = it ? icalrecur_iterator_next(it) : icaltime_null_time(); !icaltime_is_null_time(t);
           t = icalrecur_iterator_next(it)) {
        if (++steps > options.maxRecurrenceSteps || emitted >= options.maxOccurrencesPerSeries || !budget.step() ||
            !budget.canAdd()) {
          capped = true;
          break;
        }
        const qint64 key = wallKey(t);
        if (key > highKey) break;
        if (key < lowKey) continue;
        if (consider(instantMs(t, m.zone, m.allDay))) ++emitted;
      }
      if (it) icalrecur_iterator_free(it);
      if (capped) ++budget.cappedSeries;
    }
    if (rule.rscale) icalmemory_free_buffer(rule.rscale);
    for (const icaltimetype& r : m.rdates) consider(instantMs(r, m.zone, m.allDay || r.is_date));
  }
}

// Occurrences of one file's events that overlap [fromMs, toMs), within the budget.
std::vector<Occurrence> expandFile(const ParsedFile& file, qint64 fromMs, qint64 toMs,
                                   const VdirCalendarStoreOptions& options, Budget& budget) {
  std::vector<Occurrence> out;
  budget.startFile(options);
  for (const Item& item : file.items) expandItem(item, fromMs, toMs, options, budget, out);
  const QString name = QFileInfo(file.path).fileName();
  if (budget.cappedSeries > 0 && options.log)
    options.log(QStringLiteral("Calendar: recurrence expansion capped for %1 series in ").arg(budget.cappedSeries) +
                name);
  if (budget.fileOccurrences <= 0 || budget.fileSteps <= 0) {
    if (options.log) options.log(QStringLiteral("Calendar: expansion stopped at the limit of one file in ") + name);
  }
  return out;
}

// Every file's occurrences in [fromMs, toMs), in path order, within the total caps.
void expandAll(const Index& index, qint64 fromMs, qint64 toMs, const VdirCalendarStoreOptions& options,
               std::vector<Occurrence>& out) {
  Budget budget(options);
  for (const auto& [path, file] : index.files) {
    if (budget.totalOccurrences <= 0 || budget.totalSteps <= 0) break;
    std::vector<Occurrence> one = expandFile(*file, fromMs, toMs, options, budget);
    out.insert(out.end(), one.begin(), one.end());
  }
  if ((budget.totalOccurrences <= 0 || budget.totalSteps <= 0) && options.log)
    options.log(QStringLiteral("Calendar: expansion stopped at the limit of all files"));
}

struct AccountsFile {
  std::vector<Account> accounts;
  std::vector<IcsFeed> feeds;
  bool discover = true;  // also the folders that vdirsyncer and khal name
};

AccountsFile readAccounts(const QString& file, const std::function<void(const QString&)>& log) {
  AccountsFile result;
  std::vector<Account>& accounts = result.accounts;
  const FileReadResult read = readRegularFile(file, 1024 * 1024);
  if (read.status == FileReadStatus::Missing) return result;
  if (read.status != FileReadStatus::Ok) {
    if (log) log(QStringLiteral("Calendar: accounts file unreadable (%1)").arg(read.error));
    return result;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(read.data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    if (log) log(QStringLiteral("Calendar: accounts file could not be read: ") + error.errorString());
    return result;
  }
  if (doc.object().value(QStringLiteral("discover")).isBool())
    result.discover = doc.object().value(QStringLiteral("discover")).toBool();
  for (const QJsonValue& v : doc.object().value(QStringLiteral("accounts")).toArray()) {
    const QJsonObject o = v.toObject();
    Account a;
    a.folder = QDir::cleanPath(expandHome(o.value(QStringLiteral("folder")).toString()));
    if (a.folder.isEmpty() || a.folder == QLatin1String(".")) continue;
    const QString kind = o.value(QStringLiteral("kind")).toString(QStringLiteral("local")).toLower();
    if (kind == QLatin1String("caldav"))
      a.type = CalendarSourceType::calDAV;
    else if (kind == QLatin1String("subscribed"))
      a.type = CalendarSourceType::subscribed;
    else if (kind == QLatin1String("birthdays"))
      a.type = CalendarSourceType::birthdays;
    else
      a.type = CalendarSourceType::local;
    a.title = o.value(QStringLiteral("title")).toString(QFileInfo(a.folder).fileName());
    for (const QJsonValue& address : o.value(QStringLiteral("addresses")).toArray())
      a.addresses.append(addressOf(address.toString()));
    accounts.push_back(std::move(a));
  }
  for (const QJsonValue& v : doc.object().value(QStringLiteral("subscriptions")).toArray()) {
    const QJsonObject o = v.toObject();
    QString why;
    const std::optional<QUrl> url = icsFeedFetchUrl(o.value(QStringLiteral("url")).toString(), &why);
    if (!url) {
      if (log) log(QStringLiteral("Calendar: subscription skipped: ") + why);
      continue;
    }
    if (std::any_of(result.feeds.begin(), result.feeds.end(), [&](const IcsFeed& f) { return f.url == *url; }))
      continue;
    QString title = o.value(QStringLiteral("title")).toString().trimmed().left(kMaxTitleChars);
    if (title.isEmpty()) title = url->host();
    result.feeds.push_back({*url, title});
  }
  return result;
}

// The accounts of calendars.json, then its subscriptions, then those the sync tools name in
// folders not named yet.
AccountsFile allAccounts(const VdirCalendarStoreOptions& options, const std::function<void(const QString&)>& log) {
  AccountsFile file = readAccounts(options.accountsFile, log);
  if (options.feedCacheFolder.isEmpty()) file.feeds.clear();
  for (const IcsFeed& feed : file.feeds) {
    Account a;
    a.folder = icsFeedFolder(options.feedCacheFolder, feed.url);
    a.title = feed.title;
    a.type = CalendarSourceType::subscribed;
    a.readOnly = true;
    a.singleCalendar = true;
    a.origin = QStringLiteral("subscription");
    a.remoteUrl = feed.url.toString();
    file.accounts.push_back(std::move(a));
  }
  if (!file.discover || !options.discovery) return file;
  std::set<QString> named;
  for (const Account& a : file.accounts) named.insert(a.folder);
  for (const DiscoveredVdirAccount& d : discoverVdirAccounts(*options.discovery, log)) {
    if (!named.insert(d.folder).second) continue;
    Account a;
    a.folder = d.folder;
    a.title = d.title;
    a.type = d.type;
    a.readOnly = d.readOnly;
    a.singleCalendar = d.singleCalendar;
    a.origin = d.origin;
    if (!d.remoteUrl.isEmpty()) {
      const std::optional<QUrl> url = icsFeedFetchUrl(d.remoteUrl);
      a.remoteUrl = url ? url->toString() : d.remoteUrl;
    }
    file.accounts.push_back(std::move(a));
  }
  return file;
}

QString readSmallText(const QString& path) {
  const FileReadResult read = readRegularFile(path, 64 * 1024);
  if (read.status != FileReadStatus::Ok) return {};
  return QString::fromUtf8(read.data.left(1024)).trimmed().left(kMaxTitleChars);
}

bool isWritableKind(CalendarSourceType type) {
  return type == CalendarSourceType::local || type == CalendarSourceType::calDAV;
}

}  // namespace

}  // namespace vdir

using namespace vdir;

QString VdirCalendarStore::defaultAccountsFile(const QString& folder) { return folder + QStringLiteral("/calendars.json"); }
QString VdirCalendarStore::defaultConsentFile(const QString& folder) {
  return folder + QStringLiteral("/calendar-access.json");
}

VdirCalendarStore::VdirCalendarStore(VdirCalendarStoreOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
  m_loader.setMaxThreadCount(1);
  if (!m_options.feedCacheFolder.isEmpty() && m_options.clock) {
    IcsFeedFetcherOptions feeds;
    feeds.cacheFolder = m_options.feedCacheFolder;
    feeds.clock = m_options.clock;
    feeds.log = m_options.log;
    feeds.maxBytes = m_options.maxFeedBytes;
    QPointer<VdirCalendarStore> self(this);
    feeds.updated = [self] {
      if (self) self->reload();
    };
    m_feeds = std::make_unique<IcsFeedFetcher>(std::move(feeds));
  }
  if (const FileReadResult consent = readRegularFile(m_options.consentFile, 4096); consent.status == FileReadStatus::Ok) {
    const QJsonObject o = QJsonDocument::fromJson(consent.data).object();
    if (o.value(QStringLiteral("granted")).isBool()) m_consent = o.value(QStringLiteral("granted")).toBool();
  }
  connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &VdirCalendarStore::onWatchedChange);
  connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &VdirCalendarStore::onWatchedChange);
  reload();
}

VdirCalendarStore::~VdirCalendarStore() {
  m_feeds.reset();
  m_loader.waitForDone();
}

void VdirCalendarStore::refreshSubscriptions() {
  if (m_feeds) m_feeds->refreshNow();
}

std::shared_ptr<const Index> VdirCalendarStore::build(const std::shared_ptr<const Index>& previous, qint64 now,
                                                      const std::shared_ptr<const ExternalCalendarSet>& external) const {
  auto index = std::make_shared<Index>();
  const auto& log = m_options.log;
  bool reparsed = false;
  AccountsFile named = allAccounts(m_options, log);
  const std::vector<Account>& accounts = named.accounts;
  index->feeds = std::move(named.feeds);
  index->accounts.reserve(accounts.size());
  std::set<QString> calendarFolders;
  std::set<QString> remoteUrls;
  // The desktop's calendar server first: a folder or feed that mirrors one of its calendars
  // is the same calendar, kept once by its address.
  index->external = external;
  if (external && external->available) {
    std::map<QString, std::size_t> accountAt;  // by the server's account uid
    for (const ExternalCalendar& cal : external->calendars) {
      if (!cal.remoteUrl.isEmpty() && !remoteUrls.insert(cal.remoteUrl).second) continue;
      auto [slot, fresh] = accountAt.try_emplace(cal.accountUid, index->accounts.size());
      if (fresh) {
        Account a;
        a.title = cal.accountTitle;
        a.type = cal.accountType;
        a.addresses = cal.addresses;
        a.origin = external->origin;
        a.remoteUrl = cal.remoteUrl;
        index->accounts.push_back(std::move(a));
        index->sources.push_back({stableId(QStringLiteral("source:"), QStringLiteral("eds:") + cal.accountUid),
                                  cal.accountTitle, cal.accountType});
      }
      const Account& account = index->accounts[slot->second];
      const QString sourceId = index->sources[slot->second].identifier;
      const QString calendarId = stableId(QStringLiteral("calendar:"), QStringLiteral("eds:") + cal.uid);
      CalendarInfo info;
      info.identifier = calendarId;
      info.title = cal.title.isEmpty() ? QStringLiteral("Calendar") : cal.title;
      info.color = cal.color;
      info.sourceIdentifier = sourceId;
      info.allowsContentModifications = cal.writable;
      index->calendars.push_back(info);
      index->externalById[calendarId] = cal.uid;
      // One pseudo-file per event: the series and its changed occurrences, as one calendar object.
      std::map<QString, QByteArray> byUid;
      for (const auto& [key, text] : cal.objects) byUid[key.first] += text;
      const QString contextKey = calendarId + QLatin1Char('|') + account.addresses.join(QLatin1Char(','));
      for (const auto& [uid, body] : byUid) {
        const QString path = QStringLiteral("eds:") + cal.uid + QLatin1Char('/') + uid;
        const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
        if (previous) {
          const auto old = previous->files.find(path);
          if (old != previous->files.end() && old->second->digest == digest && old->second->contextKey == contextKey) {
            index->files[path] = old->second;
            continue;
          }
        }
        auto parsed = std::make_shared<ParsedFile>();
        parsed->path = path;
        parsed->contextKey = contextKey;
        parsed->digest = digest;
        parsed->size = body.size();
        if (body.size() > m_options.maxFileBytes) {
          if (log) log(QStringLiteral("Calendar: event too large, skipped: ") + uid.left(64));
        } else {
          const CalendarContext ctx{calendarId, &account, uid};
          parseData(*parsed, QByteArrayLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + body +
                                 QByteArrayLiteral("END:VCALENDAR\r\n"),
                    ctx, log);
        }
        index->files[path] = std::move(parsed);
        reparsed = true;
      }
    }
  }
  for (const Account& candidate : accounts) {
    // A feed subscribed here and mirrored by vdirsyncer too is one calendar, by its address.
    if (!candidate.remoteUrl.isEmpty() && !remoteUrls.insert(candidate.remoteUrl).second) continue;
    QDir dir(candidate.folder);
    QStringList folders;
    if (dir.exists()) {
      if (!candidate.singleCalendar) {
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
          folders.append(dir.filePath(sub));
      }
      if (folders.isEmpty()) folders.append(candidate.folder);
      // One folder named by two tools (khal and vdirsyncer) is one calendar, kept with the
      // account that named it first; an account left with none is not shown.
      QStringList fresh;
      for (const QString& folder : folders)
        if (calendarFolders.insert(QFileInfo(folder).canonicalFilePath()).second) fresh.append(folder);
      if (fresh.isEmpty()) continue;
      folders = fresh;
    }
    index->accounts.push_back(candidate);
    const Account& account = index->accounts.back();
    const QString sourceId = stableId(QStringLiteral("source:"), account.folder);
    index->sources.push_back({sourceId, account.title, account.type});
    index->watchedFolders.append(account.folder);
    for (const QString& folder : folders) {
      const QString calendarId = stableId(QStringLiteral("calendar:"), folder);
      const QFileInfo folderInfo(folder);
      CalendarInfo info;
      info.identifier = calendarId;
      info.title = readSmallText(folder + QStringLiteral("/displayname"));
      if (info.title.isEmpty()) info.title = folderInfo.fileName();
      info.color = readSmallText(folder + QStringLiteral("/color"));
      info.sourceIdentifier = sourceId;
      info.allowsContentModifications = isWritableKind(account.type) && !account.readOnly && folderInfo.isWritable();
      index->calendars.push_back(info);
      index->folderById[calendarId] = folder;
      if (folder != account.folder) index->watchedFolders.append(folder);
      const QDir calendarDir(folder);
      for (const QFileInfo& fi : calendarDir.entryInfoList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name)) {
        const QString path = fi.absoluteFilePath();
        const QString contextKey = calendarId + QLatin1Char('|') + account.addresses.join(QLatin1Char(','));
        if (previous) {
          const auto old = previous->files.find(path);
          if (old != previous->files.end() && old->second->mtimeMs == fi.lastModified().toMSecsSinceEpoch() &&
              old->second->size == fi.size() && old->second->contextKey == contextKey) {
            index->files[path] = old->second;
            continue;
          }
        }
        const CalendarContext ctx{calendarId, &account, fi.fileName()};
        index->files[path] = parseFile(path, fi, ctx, m_options);
        reparsed = true;
      }
    }
  }
  index->changed = !previous || reparsed || previous->files.size() != index->files.size() ||
                   previous->calendars != index->calendars || previous->sources != index->sources ||
                   previous->feeds != index->feeds || (previous->external && external && !external->available &&
                                                       previous->external->available);
  if (!index->changed) {
    index->extraWindow = previous->extraWindow;
    index->extraOccurrences = previous->extraOccurrences;
  }
  const bool centred = previous && now - previous->horizonFromMs >= kHorizonBackMs / 2 &&
                       previous->horizonToMs - now >= kHorizonAheadMs / 2;
  if (!index->changed && centred) {
    // Nothing new on disk (a write of another file in a watched folder): keep the expansion.
    index->horizonFromMs = previous->horizonFromMs;
    index->horizonToMs = previous->horizonToMs;
    index->occurrences = previous->occurrences;
    index->longOccurrences = previous->longOccurrences;
    index->expansions = previous->expansions;
    return index;
  }
  index->horizonFromMs = centred ? previous->horizonFromMs : now - kHorizonBackMs;
  index->horizonToMs = centred ? previous->horizonToMs : now + kHorizonAheadMs;
  // Only files that are new or changed are expanded again; the rest keep theirs.
  Budget budget(m_options);
  bool stopped = false;
  for (const auto& [path, file] : index->files) {
    std::shared_ptr<const std::vector<Occurrence>> expanded;
    if (centred) {
      const auto oldFile = previous->files.find(path);
      const auto oldExpansion = previous->expansions.find(path);
      if (oldFile != previous->files.end() && oldFile->second == file && oldExpansion != previous->expansions.end())
        expanded = oldExpansion->second;
    }
    if (!expanded) {
      if (budget.totalOccurrences <= 0 || budget.totalSteps <= 0) {
        stopped = stopped || !file->items.empty();
        continue;
      }
      expanded = std::make_shared<const std::vector<Occurrence>>(
          expandFile(*file, index->horizonFromMs, index->horizonToMs, m_options, budget));
    } else {
      budget.totalOccurrences -= qint64(expanded->size());
    }
    index->expansions[path] = expanded;
  }
  if ((stopped || budget.totalOccurrences < 0) && log)
    log(QStringLiteral("Calendar: expansion stopped at the limit of all files"));
  qint64 room = m_options.maxOccurrencesInTotal;
  for (const auto& [path, expanded] : index->expansions) {
    for (const Occurrence& o : *expanded) {
      if (room-- <= 0) break;
      (o.endMs - o.startMs > kDayMs ? index->longOccurrences : index->occurrences).push_back(o);
    }
  }
  auto byStart = [](const Occurrence& a, const Occurrence& b) { return a.startMs < b.startMs; };
  std::stable_sort(index->occurrences.begin(), index->occurrences.end(), byStart);
  std::stable_sort(index->longOccurrences.begin(), index->longOccurrences.end(), byStart);
  return index;
}

void VdirCalendarStore::reloadNow() {
  install(build(m_index, nowMs(), m_external));
}

void VdirCalendarStore::setExternalCalendars(std::shared_ptr<const ExternalCalendarSet> calendars) {
  m_external = std::move(calendars);
  reload();
}

void VdirCalendarStore::reload() {
  if (m_loading) {
    m_reloadAgain = true;
    return;
  }
  m_loading = true;
  std::shared_ptr<const Index> previous = m_index;
  const qint64 now = nowMs();
  std::shared_ptr<const ExternalCalendarSet> external = m_external;
  // The loader is waited for in the destructor, so `this` outlives the work; the result is
  // posted to this object and dropped with it.
  m_loader.start([this, previous, now, external] {
    std::shared_ptr<const Index> fresh = build(previous, now, external);
    QMetaObject::invokeMethod(
        this,
        [this, fresh] {
          m_loading = false;
          install(fresh);
          if (m_reloadAgain) {
            m_reloadAgain = false;
            reload();
          }
        },
        Qt::QueuedConnection);
  });
}

void VdirCalendarStore::expandOutsideHorizon(qint64 fromMs, qint64 toMs) {
  m_extraWanted = {fromMs - kExtraWindowPadMs, toMs + kExtraWindowPadMs};
  if (m_extraPending) return;
  m_extraPending = true;
  const auto [from, to] = *m_extraWanted;
  m_extraWanted.reset();
  std::shared_ptr<const Index> base = m_index;
  m_loader.start([this, base, from, to] {
    auto found = std::make_shared<std::vector<Occurrence>>();
    expandAll(*base, from, to, m_options, *found);
    QMetaObject::invokeMethod(
        this,
        [this, base, from, to, found] {
          m_extraPending = false;
          // Occurrences point into the files they came from: only an index with the same files takes them.
          if (m_index && m_index->files == base->files) {
            auto index = std::make_shared<Index>(*m_index);
            index->extraWindow = std::pair(from, to);
            index->extraOccurrences = std::move(*found);
            index->changed = true;
            install(std::move(index));
          }
          if (m_extraWanted) {
            const auto [wantedFrom, wantedTo] = *m_extraWanted;
            m_extraWanted.reset();
            const auto& have = m_index->extraWindow;
            if (!have || wantedFrom < have->first || wantedTo > have->second)
              expandOutsideHorizon(wantedFrom + kExtraWindowPadMs, wantedTo - kExtraWindowPadMs);
          }
        },
        Qt::QueuedConnection);
  });
}

void VdirCalendarStore::onWatchedChange() { reload(); }

qint64 VdirCalendarStore::nowMs() const {
  return (m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

void VdirCalendarStore::install(std::shared_ptr<const Index> index) {
  m_index = std::move(index);
  watch(*m_index);
  if (m_feeds) m_feeds->setFeeds(m_index->feeds);
  emit indexReplaced();
  if (m_index->changed && m_changed) m_changed();
}

void VdirCalendarStore::watch(const Index& index) {
  QStringList wanted = index.watchedFolders;
  if (m_options.discovery) {
    for (const QString& config : {m_options.discovery->vdirsyncerConfig, m_options.discovery->khalConfig})
      if (!config.isEmpty()) wanted.append(config);
  }
  if (QFileInfo::exists(m_options.accountsFile)) wanted.append(m_options.accountsFile);
  else wanted.append(QFileInfo(m_options.accountsFile).absolutePath());
  const QStringList current = m_watcher.directories() + m_watcher.files();
  QStringList stale;
  for (const QString& p : current)
    if (!wanted.contains(p)) stale.append(p);
  if (!stale.isEmpty()) m_watcher.removePaths(stale);
  QStringList add;
  for (const QString& p : wanted)
    if (!current.contains(p) && QFileInfo::exists(p)) add.append(p);
  if (!add.isEmpty()) m_watcher.addPaths(add);
}

int VdirCalendarStore::authorizationStatus() const {
  // A configured folder we may not read keeps every calendar out, as a restricted permission.
  if (m_index) {
    for (const QString& folder : m_index->watchedFolders) {
      const QFileInfo fi(folder);
      if (fi.exists() && (!fi.isDir() || !fi.isReadable() || !fi.isExecutable()))
        return calendar_authorization::restricted;
    }
  }
  // No system prompt here: the calendars the user already has are read unless they turned
  // calendars off in the app.
  if (m_consent == false) return calendar_authorization::denied;
  return calendars().empty() ? calendar_authorization::notDetermined : calendar_authorization::fullAccess;
}

QString VdirCalendarStore::originsText() const {
  QStringList names;
  if (m_index) {
    std::set<QString> withCalendars;
    for (const CalendarInfo& c : m_index->calendars)
      if (c.sourceIdentifier) withCalendars.insert(*c.sourceIdentifier);
    for (std::size_t i = 0; i < m_index->accounts.size() && i < m_index->sources.size(); ++i) {
      if (!withCalendars.count(m_index->sources[i].identifier)) continue;
      const Account& a = m_index->accounts[i];
      const QString name = a.origin == QLatin1String("subscription") ? QStringLiteral("subscribed calendars")
                           : a.origin == QLatin1String("file")       ? QStringLiteral("calendars.json")
                                                                      : a.origin;
      if (!names.contains(name)) names.append(name);
    }
  }
  if (names.isEmpty()) {
    QString text = QStringLiteral(
        "No calendars found. Quorvel reads the calendars of Evolution Data Server (GNOME Calendar, Evolution and "
        "GNOME Online Accounts), the calendar folders of vdirsyncer and khal, and the folders and subscriptions "
        "listed in calendars.json in its settings folder.");
    if (m_external && !m_external->available && !m_external->unavailableReason.isEmpty())
      text += QLatin1Char(' ') + m_external->unavailableReason;
    return text;
  }
  return QStringLiteral("Calendars from ") + names.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QCoro::Task<CalendarAccessReply> VdirCalendarStore::requestFullAccess() {
  // Nothing to allow yet: the answer says where calendars would come from.
  if (isLoaded() && calendars().empty()) co_return CalendarAccessReply{false, originsText()};
  if (!m_options.prompt) co_return CalendarAccessReply{false, QStringLiteral("No way to ask for calendar access")};
  QPointer<VdirCalendarStore> self(this);
  std::shared_ptr<CalendarConsentPrompt> prompt = m_options.prompt;
  const bool granted = co_await prompt->askForCalendarAccess();
  if (!self) co_return CalendarAccessReply{false, QStringLiteral("Calendar store closed")};
  m_consent = granted;
  QDir().mkpath(QFileInfo(m_options.consentFile).absolutePath());
  QSaveFile file(m_options.consentFile);
  const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("granted"), granted}}).toJson();
  if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
    co_return CalendarAccessReply{false, QStringLiteral("Could not store the calendar access answer")};
  QFile::setPermissions(m_options.consentFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  co_return CalendarAccessReply{granted, std::nullopt};
}

std::vector<CalendarSource> VdirCalendarStore::sources() const { return m_index ? m_index->sources : std::vector<CalendarSource>{}; }
std::vector<CalendarInfo> VdirCalendarStore::calendars() const {
  return m_index ? m_index->calendars : std::vector<CalendarInfo>{};
}

std::optional<QString> VdirCalendarStore::folderOf(const QString& calendarIdentifier) const {
  if (!m_index) return std::nullopt;
  const auto it = m_index->folderById.find(calendarIdentifier);
  if (it == m_index->folderById.end()) return std::nullopt;
  return it->second;
}

std::vector<CalendarEvent> VdirCalendarStore::events(const QDateTime& from, const QDateTime& to,
                                                     const std::vector<QString>* calendarIds) const {
  std::vector<CalendarEvent> out;
  if (!m_index) return out;
  const Index& index = *m_index;
  const qint64 fromMs = from.toMSecsSinceEpoch();
  const qint64 toMs = to.toMSecsSinceEpoch();
  auto wanted = [&](const Occurrence& o) {
    if (!overlaps(o.startMs, o.endMs, fromMs, toMs)) return false;
    if (!calendarIds) return true;
    const QString& id = o.component->proto.calendarIdentifier;
    return std::find(calendarIds->begin(), calendarIds->end(), id) != calendarIds->end();
  };
  auto add = [&](const Occurrence& o) {
    CalendarEvent e = o.component->proto;
    e.startDate = QDateTime::fromMSecsSinceEpoch(o.startMs, Qt::UTC);
    e.endDate = QDateTime::fromMSecsSinceEpoch(o.endMs, Qt::UTC);
    out.push_back(std::move(e));
  };
  if (fromMs >= index.horizonFromMs && toMs <= index.horizonToMs) {
    const auto first = std::lower_bound(index.occurrences.begin(), index.occurrences.end(), fromMs - kDayMs,
                                        [](const Occurrence& o, qint64 ms) { return o.startMs < ms; });
    for (auto it = first; it != index.occurrences.end() && it->startMs < toMs; ++it)
      if (wanted(*it)) add(*it);
    for (const Occurrence& o : index.longOccurrences)
      if (wanted(o)) add(o);
  } else if (index.extraWindow && fromMs >= index.extraWindow->first && toMs <= index.extraWindow->second) {
    for (const Occurrence& o : index.extraOccurrences)
      if (wanted(o)) add(o);
  } else {
    // Outside the horizon (old recordings): expanded in the background; the change handler
    // runs once the window is in.
    const_cast<VdirCalendarStore*>(this)->expandOutsideHorizon(fromMs, toMs);
  }
  // Keep the horizon around the present.
  const qint64 now = nowMs();
  if (now - index.horizonFromMs < kHorizonBackMs / 2 || index.horizonToMs - now < kHorizonAheadMs / 2)
    const_cast<VdirCalendarStore*>(this)->reload();
  return out;
}

std::variant<CalendarEvent, QString> VdirCalendarStore::saveEvent(const NewCalendarEvent& event) {
  if (!m_index) return QStringLiteral("The calendar is not available.");
  const std::optional<QString> folder = folderOf(event.calendarIdentifier);
  const auto external = m_index->externalById.find(event.calendarIdentifier);
  const bool onServer = external != m_index->externalById.end();
  if (!folder && !onServer) return QStringLiteral("The calendar is not available.");
  const auto calendar = std::find_if(m_index->calendars.begin(), m_index->calendars.end(),
                                     [&](const CalendarInfo& c) { return c.identifier == event.calendarIdentifier; });
  if (calendar == m_index->calendars.end()) return QStringLiteral("The calendar is not available.");
  if (!calendar->allowsContentModifications) return QStringLiteral("The calendar is read-only.");

  const Account* account = nullptr;
  for (std::size_t i = 0; i < m_index->sources.size(); ++i)
    if (calendar->sourceIdentifier && m_index->sources[i].identifier == *calendar->sourceIdentifier)
      account = &m_index->accounts[i];
  if (!account) return QStringLiteral("The calendar is not available.");

  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  icalcomponent* root = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
  icalcomponent_add_property(root, icalproperty_new_version("2.0"));
  icalcomponent_add_property(root, icalproperty_new_prodid("-//Quorvel//Quorvel//EN"));
  icalcomponent* ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  const QByteArray uid = uuid.toUtf8();
  icalcomponent_set_uid(ev, uid.constData());
  icalcomponent_set_dtstamp(ev, icaltime_from_timet_with_zone(QDateTime::currentSecsSinceEpoch(), 0, utc));
  icalcomponent_set_dtstart(ev, icaltime_from_timet_with_zone(event.startDate.toSecsSinceEpoch(), 0, utc));
  icalcomponent_set_dtend(ev, icaltime_from_timet_with_zone(event.endDate.toSecsSinceEpoch(), 0, utc));
  const QByteArray title = event.title.toUtf8();
  icalcomponent_set_summary(ev, title.constData());
  if (event.location) icalcomponent_set_location(ev, event.location->toUtf8().constData());
  if (event.notes) icalcomponent_set_description(ev, event.notes->toUtf8().constData());
  if (event.url) icalcomponent_add_property(ev, icalproperty_new_url(event.url->toUtf8().constData()));
  icalcomponent_add_property(ev, icalproperty_new_transp(event.availability == CalendarAvailability::free
                                                             ? ICAL_TRANSP_TRANSPARENT
                                                             : ICAL_TRANSP_OPAQUE));
  icalcomponent_add_component(root, ev);
  char* textOut = icalcomponent_as_ical_string_r(root);
  const QByteArray data(textOut ? textOut : "");
  if (textOut) icalmemory_free_buffer(textOut);
  char* eventOut = icalcomponent_as_ical_string_r(ev);
  const QByteArray eventText(eventOut ? eventOut : "");
  if (eventOut) icalmemory_free_buffer(eventOut);
  icalcomponent_free(root);

  std::shared_ptr<ParsedFile> parsed;
  QString path;
  if (onServer) {
    if (!m_options.externalWriter) return QStringLiteral("The calendar is not available.");
    if (const std::optional<QString> error = m_options.externalWriter(external->second, eventText)) return *error;
    // Parsed as the server's view will hand it back, so the next query sees it at once.
    path = QStringLiteral("eds:") + external->second + QLatin1Char('/') + uuid;
    parsed = std::make_shared<ParsedFile>();
    parsed->path = path;
    parsed->contextKey = event.calendarIdentifier + QLatin1Char('|') + account->addresses.join(QLatin1Char(','));
    const CalendarContext ctx{event.calendarIdentifier, account, uuid};
    parseData(*parsed, data, ctx, m_options.log);
    if (parsed->items.empty() || !parsed->items.front().master)
      return QStringLiteral("The event was written but could not be read back.");
  } else {
    path = *folder + QLatin1Char('/') + uuid + QStringLiteral(".ics");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
      return QStringLiteral("The event could not be written: ") + file.errorString();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Read it back as any other file; one the index cannot hold is taken away again, so a
    // failure leaves nothing behind that a retry would duplicate.
    const QFileInfo fi(path);
    const CalendarContext ctx{event.calendarIdentifier, account, fi.fileName()};
    parsed = parseFile(path, fi, ctx, m_options);
    if (parsed->items.empty() || !parsed->items.front().master) {
      QFile::remove(path);
      return QStringLiteral("The event was written but could not be read back.");
    }
  }

  // Put the new file into the index at once, so the next query sees it.
  auto index = std::make_shared<Index>(*m_index);
  index->files[path] = parsed;
  Budget budget(m_options);
  std::vector<Occurrence> added = expandFile(*parsed, index->horizonFromMs, index->horizonToMs, m_options, budget);
  index->expansions[path] = std::make_shared<const std::vector<Occurrence>>(added);
  auto byStart = [](const Occurrence& a, const Occurrence& b) { return a.startMs < b.startMs; };
  for (const Occurrence& o : added) {
    auto& list = o.endMs - o.startMs > kDayMs ? index->longOccurrences : index->occurrences;
    list.insert(std::upper_bound(list.begin(), list.end(), o, byStart), o);
  }
  index->extraWindow.reset();
  index->extraOccurrences.clear();
  const Component& c = *parsed->items.front().master;
  CalendarEvent saved = c.proto;
  saved.startDate = QDateTime::fromMSecsSinceEpoch(instantMs(c.start, c.zone, c.allDay), Qt::UTC);
  saved.endDate = saved.startDate.addMSecs(c.durationMs);
  m_index = std::move(index);
  emit indexReplaced();
  return saved;
}

}  // namespace qv
