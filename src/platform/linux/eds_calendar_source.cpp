#include "platform/linux/eds_calendar_source.h"

#include "platform/linux/ics_feed_fetcher.h"

#include <QPointer>
#include <QUrl>

// GLib's headers use "signals" as a name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qv {

namespace {

constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";

QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

QString takeError(GError*& error) {
  QString message = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
  g_clear_error(&error);
  return message;
}

bool cancelled(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The source's account kind, from the calendar's backend and its account's collection.
CalendarSourceType kindOf(const QString& backend, const QString& collection) {
  if (backend == QLatin1String("webcal") || backend == QLatin1String("weather")) return CalendarSourceType::subscribed;
  if (backend == QLatin1String("contacts")) return CalendarSourceType::birthdays;
  if (backend == QLatin1String("ews") || backend == QLatin1String("microsoft365") ||
      collection == QLatin1String("ews") || collection == QLatin1String("microsoft365"))
    return CalendarSourceType::exchange;
  if (backend == QLatin1String("local")) return CalendarSourceType::local;
  return CalendarSourceType::calDAV;  // caldav, google and the other web accounts
}

}  // namespace

// A pointer back to the source that async callbacks hold, so that one finishing after the
// source went away only frees its result.
struct Link {
  QPointer<EdsCalendarSource> source;
  QString calendarUid;
};

struct EdsCalendarSource::Impl {
  struct Calendar {
    EdsCalendarSource* owner = nullptr;
    ESource* source = nullptr;
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    bool settled = false;  // first listing complete, or failed
    bool capped = false;
    std::map<std::pair<QString, QString>, QByteArray> objects;
  };

  EdsCalendarSource* owner;
  GCancellable* cancellable = nullptr;
  GDBusConnection* bus = nullptr;
  ESourceRegistry* registry = nullptr;
  bool connecting = false;
  QString unavailable = QStringLiteral("Evolution Data Server has not been asked yet.");
  std::map<QString, Calendar> calendars;  // by source uid

  explicit Impl(EdsCalendarSource* o) : owner(o) {}
  ~Impl() { reset(); }

  void reset() {
    if (cancellable) g_cancellable_cancel(cancellable);
    for (auto& [uid, c] : calendars) drop(c);
    calendars.clear();
    if (registry) {
      g_signal_handlers_disconnect_by_data(registry, this);
      g_object_unref(registry);
      registry = nullptr;
    }
    if (bus) g_object_unref(bus);
    bus = nullptr;
    if (cancellable) g_object_unref(cancellable);
    cancellable = nullptr;
    connecting = false;
  }

  static void drop(Calendar& c) {
    if (c.view) {
      // No explicit stop: it is a blocking call, and the server ends a view whose client
      // lets it go.
      g_signal_handlers_disconnect_matched(c.view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &c);
      g_object_unref(c.view);
    }
    if (c.client) g_object_unref(c.client);
    if (c.source) g_object_unref(c.source);
    c.view = nullptr;
    c.client = nullptr;
    c.source = nullptr;
  }

  void fail(const QString& reason) {
    reset();
    unavailable = reason;
    owner->m_registryTimer.stop();
    if (owner->m_options.log) owner->m_options.log(QStringLiteral("Calendar: ") + reason);
    owner->publish();
  }

  static Link* link(EdsCalendarSource* source, const QString& calendarUid = {}) { return new Link{source, calendarUid}; }

  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!l->source) {
      if (bus) g_object_unref(bus);
      g_clear_error(&error);
      return;
    }
    Impl& self = *l->source->m_impl;
    if (!bus) {
      if (cancelled(error)) {
        g_clear_error(&error);
        return;
      }
      self.fail(QStringLiteral("Evolution Data Server is unreachable: no session bus (%1).").arg(takeError(error)));
      return;
    }
    // The bus going away (a session ending under us) must not end the application.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    self.bus = bus;
    // The registry's client is content with a bus on which nobody owns its name, so the
    // server is looked for, and started when it is not running, first; that also tells why
    // it is absent.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", kRegistryName), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, l->source->m_options.registryTimeoutMs, self.cancellable,
                           &Impl::onRegistryLookedFor, link(l->source));
  }

  static void onRegistryLookedFor(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(object), result, &error);
    gboolean running = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &running);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    if (!l->source) return;
    Impl& self = *l->source->m_impl;
    if (running) {
      e_source_registry_new(self.cancellable, &Impl::onRegistry, link(l->source));
      return;
    }
    g_dbus_connection_call(G_DBUS_CONNECTION(object), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "StartServiceByName", g_variant_new("(su)", kRegistryName, 0u),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, l->source->m_options.registryTimeoutMs,
                           self.cancellable, &Impl::onRegistryStarted, link(l->source));
  }

  static void onRegistryStarted(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(object), result, &error);
    if (reply) g_variant_unref(reply);
    if (!l->source) {
      g_clear_error(&error);
      return;
    }
    Impl& self = *l->source->m_impl;
    if (!reply) {
      if (cancelled(error)) {
        g_clear_error(&error);
        return;
      }
      if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
        g_clear_error(&error);
        self.fail(QStringLiteral("Evolution Data Server is not available: it is not installed for this session."));
        return;
      }
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
        g_clear_error(&error);
        self.fail(l->source->timeoutReason());
        return;
      }
      self.fail(QStringLiteral("Evolution Data Server is not available: %1").arg(takeError(error)));
      return;
    }
    e_source_registry_new(self.cancellable, &Impl::onRegistry, link(l->source));
  }

  static void onRegistry(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_finish(result, &error);
    if (!l->source) {
      if (registry) g_object_unref(registry);
      g_clear_error(&error);
      return;
    }
    Impl& self = *l->source->m_impl;
    if (!registry) {
      if (cancelled(error)) {
        g_clear_error(&error);
        return;
      }
      self.fail(QStringLiteral("Evolution Data Server is not available: %1").arg(takeError(error)));
      return;
    }
    l->source->m_registryTimer.stop();
    self.registry = registry;
    self.connecting = false;
    self.unavailable.clear();
    for (const char* name : {"source-added", "source-removed", "source-changed", "source-enabled", "source-disabled"})
      g_signal_connect_swapped(registry, name, G_CALLBACK(&Impl::onSourcesChanged), &self);
    self.rescan();
  }

  static void onSourcesChanged(Impl* self) { self->rescan(); }

  void rescan() {
    if (!registry) return;
    std::set<QString> wanted;
    GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* it = list; it; it = it->next) {
      ESource* source = E_SOURCE(it->data);
      const QString uid = fromUtf8(e_source_get_uid(source));
      wanted.insert(uid);
      if (calendars.count(uid)) continue;
      Calendar& c = calendars[uid];
      c.owner = owner;
      c.source = E_SOURCE(g_object_ref(source));
      e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(owner->m_options.connectTimeoutSeconds),
                           cancellable, &Impl::onConnected, link(owner, uid));
    }
    g_list_free_full(list, g_object_unref);
    for (auto it = calendars.begin(); it != calendars.end();) {
      if (wanted.count(it->first)) {
        ++it;
        continue;
      }
      drop(it->second);
      it = calendars.erase(it);
    }
    owner->schedulePublish();
  }

  static void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_finish(result, &error);
    Impl* self = l->source ? l->source->m_impl.get() : nullptr;
    auto found = self ? self->calendars.find(l->calendarUid) : decltype(self->calendars.end()){};
    if (!self || found == self->calendars.end() || found->second.client) {
      if (client) g_object_unref(client);
      g_clear_error(&error);
      return;
    }
    Calendar& c = found->second;
    if (!client) {
      if (cancelled(error)) {
        g_clear_error(&error);
        return;
      }
      const QString why = takeError(error);
      if (self->owner->m_options.log)
        self->owner->m_options.log(QStringLiteral("Calendar: Evolution Data Server calendar \"%1\" could not be opened: %2")
                                       .arg(fromUtf8(e_source_get_display_name(c.source)), why));
      c.settled = true;
      self->owner->schedulePublish();
      return;
    }
    c.client = E_CAL_CLIENT(client);
    e_cal_client_get_view(c.client, "#t", self->cancellable, &Impl::onView, link(self->owner, l->calendarUid));
  }

  static void onView(GObject* object, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Link> l(static_cast<Link*>(data));
    GError* error = nullptr;
    ECalClientView* view = nullptr;
    const bool ok = e_cal_client_get_view_finish(E_CAL_CLIENT(object), result, &view, &error);
    Impl* self = l->source ? l->source->m_impl.get() : nullptr;
    auto found = self ? self->calendars.find(l->calendarUid) : decltype(self->calendars.end()){};
    if (!self || found == self->calendars.end() || found->second.view || found->second.client != E_CAL_CLIENT(object)) {
      if (view) g_object_unref(view);
      g_clear_error(&error);
      return;
    }
    Calendar& c = found->second;
    if (!ok || !view) {
      if (view) g_object_unref(view);
      if (cancelled(error)) {
        g_clear_error(&error);
        return;
      }
      const QString why = takeError(error);
      if (self->owner->m_options.log)
        self->owner->m_options.log(QStringLiteral("Calendar: Evolution Data Server calendar \"%1\" could not be read: %2")
                                       .arg(fromUtf8(e_source_get_display_name(c.source)), why));
      c.settled = true;
      self->owner->schedulePublish();
      return;
    }
    c.view = view;
    // The Calendar lives in a std::map node, so its address is stable until it is dropped,
    // and drop() disconnects these first.
    g_signal_connect(view, "objects-added", G_CALLBACK(&Impl::onObjectsAdded), &c);
    g_signal_connect(view, "objects-modified", G_CALLBACK(&Impl::onObjectsAdded), &c);
    g_signal_connect(view, "objects-removed", G_CALLBACK(&Impl::onObjectsRemoved), &c);
    g_signal_connect(view, "complete", G_CALLBACK(&Impl::onComplete), &c);
    e_cal_client_view_start(view, &error);
    if (error) {
      const QString why = takeError(error);
      if (self->owner->m_options.log)
        self->owner->m_options.log(QStringLiteral("Calendar: Evolution Data Server calendar view did not start: ") + why);
      c.settled = true;
      self->owner->schedulePublish();
    }
  }

  static std::pair<QString, QString> keyOf(ICalComponent* component) {
    QString rid;
    if (ICalTime* t = i_cal_component_get_recurrenceid(component)) {
      if (!i_cal_time_is_null_time(t)) {
        gchar* s = i_cal_time_as_ical_string(t);
        rid = fromUtf8(s);
        g_free(s);
      }
      g_object_unref(t);
    }
    return {fromUtf8(i_cal_component_get_uid(component)), rid};
  }

  static void onObjectsAdded(ECalClientView*, const GSList* objects, gpointer data) {
    Calendar& c = *static_cast<Calendar*>(data);
    EdsCalendarSource* owner = c.owner;
    for (const GSList* it = objects; it; it = it->next) {
      ICalComponent* component = I_CAL_COMPONENT(it->data);
      if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) continue;
      const auto key = keyOf(component);
      if (!c.objects.count(key) && int(c.objects.size()) >= owner->m_options.maxObjectsPerCalendar) {
        if (!c.capped && owner->m_options.log)
          owner->m_options.log(QStringLiteral("Calendar: Evolution Data Server calendar \"%1\" has more than %2 events; "
                                              "the rest are not read")
                                   .arg(fromUtf8(e_source_get_display_name(c.source)))
                                   .arg(owner->m_options.maxObjectsPerCalendar));
        c.capped = true;
        continue;
      }
      gchar* text = i_cal_component_as_ical_string(component);
      c.objects[key] = QByteArray(text ? text : "");
      g_free(text);
    }
    owner->schedulePublish();
  }

  static void onObjectsRemoved(ECalClientView*, const GSList* ids, gpointer data) {
    Calendar& c = *static_cast<Calendar*>(data);
    EdsCalendarSource* owner = c.owner;
    for (const GSList* it = ids; it; it = it->next) {
      const auto* id = static_cast<const ECalComponentId*>(it->data);
      const QString uid = fromUtf8(e_cal_component_id_get_uid(id));
      const QString rid = fromUtf8(e_cal_component_id_get_rid(id));
      if (!rid.isEmpty()) {
        c.objects.erase({uid, rid});
        continue;
      }
      // The series itself: its changed occurrences go with it.
      for (auto o = c.objects.lower_bound({uid, QString()}); o != c.objects.end() && o->first.first == uid;)
        o = c.objects.erase(o);
    }
    owner->schedulePublish();
  }

  static void onComplete(ECalClientView*, const GError* error, gpointer data) {
    Calendar& c = *static_cast<Calendar*>(data);
    EdsCalendarSource* owner = c.owner;
    if (error && owner->m_options.log)
      owner->m_options.log(QStringLiteral("Calendar: Evolution Data Server calendar \"%1\" listed with an error: %2")
                               .arg(fromUtf8(e_source_get_display_name(c.source)), fromUtf8(error->message)));
    c.settled = true;
    owner->schedulePublish();
  }

  QStringList userAddresses() const {
    QStringList out;
    GList* list = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* it = list; it; it = it->next) {
      auto* identity = E_SOURCE_MAIL_IDENTITY(e_source_get_extension(E_SOURCE(it->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
      const QString address = fromUtf8(e_source_mail_identity_get_address(identity)).trimmed().toLower();
      if (!address.isEmpty() && !out.contains(address)) out.append(address);
    }
    g_list_free_full(list, g_object_unref);
    return out;
  }

  ExternalCalendar describe(const QString& uid, const Calendar& c, const QStringList& identities) const {
    ExternalCalendar out;
    out.uid = uid;
    out.title = fromUtf8(e_source_get_display_name(c.source)).trimmed().left(256);
    auto* selectable = E_SOURCE_SELECTABLE(e_source_get_extension(c.source, E_SOURCE_EXTENSION_CALENDAR));
    gchar* color = e_source_selectable_dup_color(selectable);
    out.color = fromUtf8(color).left(32);
    g_free(color);
    const QString backend = fromUtf8(e_source_backend_get_backend_name(E_SOURCE_BACKEND(selectable)));
    QString collection;
    gchar* parentUid = e_source_dup_parent(c.source);
    ESource* parent = parentUid && *parentUid ? e_source_registry_ref_source(registry, parentUid) : nullptr;
    out.accountUid = parent ? fromUtf8(parentUid) : uid;
    g_free(parentUid);
    if (parent) {
      out.accountTitle = fromUtf8(e_source_get_display_name(parent)).trimmed().left(256);
      if (e_source_has_extension(parent, E_SOURCE_EXTENSION_COLLECTION))
        collection = fromUtf8(e_source_backend_get_backend_name(
            E_SOURCE_BACKEND(e_source_get_extension(parent, E_SOURCE_EXTENSION_COLLECTION))));
      g_object_unref(parent);
    }
    if (out.accountTitle.isEmpty()) out.accountTitle = out.title;
    out.accountType = kindOf(backend, collection);
    out.writable = c.client && !e_client_is_readonly(E_CLIENT(c.client)) &&
                   out.accountType != CalendarSourceType::subscribed && out.accountType != CalendarSourceType::birthdays;
    out.addresses = identities;
    if (e_source_has_extension(c.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND)) {
      auto* webdav = E_SOURCE_WEBDAV(e_source_get_extension(c.source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
      if (GUri* uri = e_source_webdav_dup_uri(webdav)) {
        // Never a login in what is kept or shown.
        gchar* text = g_uri_to_string_partial(uri, GUriHideFlags(G_URI_HIDE_USERINFO | G_URI_HIDE_AUTH_PARAMS));
        const QString written = fromUtf8(text);
        g_free(text);
        g_uri_unref(uri);
        const std::optional<QUrl> feed = icsFeedFetchUrl(written);
        out.remoteUrl = feed ? feed->toString() : written;
      }
      const QString address = fromUtf8(e_source_webdav_get_email_address(webdav)).trimmed().toLower();
      if (!address.isEmpty() && !out.addresses.contains(address)) out.addresses.append(address);
    }
    out.objects = c.objects;
    return out;
  }
};

EdsCalendarSource::EdsCalendarSource(EdsCalendarSourceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_impl(std::make_unique<Impl>(this)) {
  auto initial = std::make_shared<ExternalCalendarSet>();
  initial->origin = originName();
  initial->unavailableReason = m_impl->unavailable;
  m_snapshot = initial;
  m_registryTimer.setSingleShot(true);
  connect(&m_registryTimer, &QTimer::timeout, this, [this] {
    if (!m_impl->connecting) return;
    m_impl->fail(timeoutReason());
  });
  m_publishTimer.setSingleShot(true);
  connect(&m_publishTimer, &QTimer::timeout, this, &EdsCalendarSource::publish);
}

EdsCalendarSource::~EdsCalendarSource() = default;

void EdsCalendarSource::start() {
  if (m_impl->connecting || m_impl->registry) return;
  m_impl->reset();
  m_impl->connecting = true;
  m_impl->cancellable = g_cancellable_new();
  m_registryTimer.start(m_options.registryTimeoutMs);
  g_bus_get(G_BUS_TYPE_SESSION, m_impl->cancellable, &Impl::onBus, Impl::link(this));
}

QString EdsCalendarSource::timeoutReason() const {
  return QStringLiteral("Evolution Data Server did not answer within %1 s.")
      .arg(QString::number(m_options.registryTimeoutMs / 1000.0, 'g', 3));
}

bool EdsCalendarSource::isSettled() const {
  if (m_impl->connecting || m_publishTimer.isActive()) return false;
  if (!m_impl->registry) return true;
  for (const auto& [uid, c] : m_impl->calendars)
    if (!c.settled) return false;
  return true;
}

void EdsCalendarSource::schedulePublish() {
  if (!m_publishTimer.isActive()) m_publishTimer.start(m_options.coalesceMs);
}

void EdsCalendarSource::publish() {
  m_publishTimer.stop();
  auto set = std::make_shared<ExternalCalendarSet>();
  set->origin = originName();
  if (m_impl->registry) {
    set->available = true;
    const QStringList identities = m_impl->userAddresses();
    for (auto& [uid, c] : m_impl->calendars) {
      if (c.client) set->calendars.push_back(m_impl->describe(uid, c, identities));
    }
  } else {
    set->unavailableReason = m_impl->unavailable;
  }
  if (m_snapshot && *m_snapshot == *set) return;
  m_snapshot = std::move(set);
  emit changed();
}

ExternalCalendarWriter EdsCalendarSource::writer() {
  QPointer<EdsCalendarSource> self(this);
  return [self](const QString& calendarUid, const QByteArray& vevent) -> std::optional<QString> {
    if (!self) return QStringLiteral("The calendar is not available.");
    return self->createEvent(calendarUid, vevent);
  };
}

std::optional<QString> EdsCalendarSource::createEvent(const QString& calendarUid, const QByteArray& vevent) {
  const auto found = m_impl->calendars.find(calendarUid);
  if (found == m_impl->calendars.end() || !found->second.client) return QStringLiteral("The calendar is not available.");
  ICalComponent* component = i_cal_component_new_from_string(vevent.constData());
  if (!component) return QStringLiteral("The event could not be written.");
  GCancellable* cancellable = g_cancellable_new();
  // The store's write is synchronous; a server that stops answering is given up on in time.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&, timeout = m_options.writeTimeoutMs] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::milliseconds(timeout), [&] { return finished; }))
      g_cancellable_cancel(cancellable);
  });
  GError* error = nullptr;
  gchar* uid = nullptr;
  const gboolean ok =
      e_cal_client_create_object_sync(found->second.client, component, E_CAL_OPERATION_FLAG_NONE, &uid, cancellable, &error);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  done.notify_one();
  watchdog.join();
  g_free(uid);
  g_object_unref(component);
  const bool timedOut = g_cancellable_is_cancelled(cancellable);
  g_object_unref(cancellable);
  if (ok) return std::nullopt;
  const QString why = takeError(error);
  if (timedOut) return QStringLiteral("Evolution Data Server did not store the event in time.");
  return QStringLiteral("The event could not be written: ") + why;
}

}  // namespace qv
