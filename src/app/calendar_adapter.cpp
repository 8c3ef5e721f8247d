#include "app/calendar_adapter.h"

#include "base/app_log.h"
#include "base/paths.h"
#include "platform/linux/calendar_consent_dialog.h"
#include "platform/linux/eds_calendar_source.h"
#include "platform/linux/vdir_calendar_store.h"

#include <QPointer>

namespace qv {

CalendarServiceAdapter::CalendarServiceAdapter(std::shared_ptr<QVCalendarService> service)
    : m_service(std::move(service)) {
  m_connection = QObject::connect(m_service.get(), &QVCalendarService::calendarChangeRevisionChanged, m_service.get(),
                                  [this](qint64 revision) {
                                    if (m_onRevision) m_onRevision(static_cast<int>(revision));
                                  });
}

CalendarServiceAdapter::~CalendarServiceAdapter() { QObject::disconnect(m_connection); }

int CalendarServiceAdapter::calendarChangeRevision() const {
  return static_cast<int>(m_service->calendarChangeRevision());
}

void CalendarServiceAdapter::setOnRevisionChanged(std::function<void(int)> handler) {
  m_onRevision = std::move(handler);
}

bool CalendarServiceAdapter::refreshAccess() {
  m_service->refreshAccess();
  return m_service->access() == QVCalendarService::AccessState::authorized;
}

QCoro::Task<bool> CalendarServiceAdapter::requestAccess() {
  // The service is kept alive across the question, whatever happens to this adapter.
  std::shared_ptr<QVCalendarService> service = m_service;
  co_return co_await service->requestAccess();
}

void CalendarServiceAdapter::refreshSources() {
  m_service->store().refreshSourcesIfNecessary();
  m_service->announceChange();
}

std::vector<TodayMeeting> CalendarServiceAdapter::remainingEventsToday(int limit, const QDateTime& now) {
  std::vector<TodayMeeting> out;
  for (CalendarEvent& e : m_service->remainingEventsToday(limit, now)) {
    TodayMeeting m;
    if (const std::optional<CalendarInfo> calendar = m_service->calendarOf(e)) {
      m.calendarTitle = calendar->title;
      m.calendarColor = calendar->color;
    }
    m.event = std::move(e);
    out.push_back(std::move(m));
  }
  return out;
}

app::CalendarEventSnapshot CalendarServiceAdapter::snapshot(const CalendarEvent& event, MeetingLinkSource source,
                                                            const QDateTime& capturedAt) const {
  return m_service->snapshot(event, source, MeetingLinkConfidence::explicit_, capturedAt);
}

std::shared_ptr<VdirCalendarStore> makeDesktopCalendarStore(const Paths& paths, Clock& clock) {
  VdirCalendarStoreOptions options;
  options.accountsFile = VdirCalendarStore::defaultAccountsFile(paths.quorvelConfigFolder());
  options.consentFile = VdirCalendarStore::defaultConsentFile(paths.quorvelConfigFolder());
  options.discovery = defaultVdirDiscoveryFiles(paths.config, paths.home);
  options.feedCacheFolder = paths.quorvelSupportFolder() + QStringLiteral("/CalendarFeeds");
  options.clock = &clock;
  auto prompt = std::make_shared<DialogCalendarConsentPrompt>();
  options.prompt = prompt;
  options.log = [](const QString& line) { appLog(line); };
  options.now = [&clock] { return clock.now(); };
  EdsCalendarSourceOptions edsOptions;
  edsOptions.log = options.log;
  auto* eds = new EdsCalendarSource(std::move(edsOptions));
  options.externalWriter = eds->writer();
  auto store = std::make_shared<VdirCalendarStore>(std::move(options));
  eds->setParent(store.get());
  QPointer<VdirCalendarStore> weak(store.get());
  QObject::connect(eds, &EdsCalendarSource::changed, store.get(), [weak, eds] {
    if (weak) weak->setExternalCalendars(eds->snapshot());
  });
  store->setExternalCalendars(eds->snapshot());
  eds->start();
  prompt->setOrigins([weak] { return weak ? weak->originsText() : QString(); });
  return store;
}

std::shared_ptr<CalendarServiceAdapter> makeDesktopCalendarService(const Paths& paths, SettingsStore& settings,
                                                                   Clock& clock, telemetry::Analytics& analytics) {
  return std::make_shared<CalendarServiceAdapter>(
      std::make_shared<QVCalendarService>(makeDesktopCalendarStore(paths, clock), settings, clock, analytics));
}

}  // namespace qv
