#include "platform/key_events.h"
#include "platform/key_synth.h"
#include "platform/linux/x11_keymap.h"

#include <QSocketNotifier>

#include <map>

// Xlib defines Bool, Status and friends: after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace qv {

QString fnStandInDisplayName(const QString& keysym) {
  static const std::map<QString, QString> names = {
      {QStringLiteral("Control_R"), QStringLiteral("Right Ctrl")},
      {QStringLiteral("Control_L"), QStringLiteral("Left Ctrl")},
      {QStringLiteral("Super_R"), QStringLiteral("Right Super")},
      {QStringLiteral("Super_L"), QStringLiteral("Left Super")},
      {QStringLiteral("Alt_R"), QStringLiteral("Right Alt")},
      {QStringLiteral("Menu"), QStringLiteral("Menu")},
  };
  auto it = names.find(keysym);
  return it == names.end() ? keysym : it->second;
}

struct X11KeyEventSource::Impl {
  SyntheticKeyLog& log;
  QString fnKeysymName;
  QString displayName;
  KeySym fnKeysym = NoSymbol;
  Display* display = nullptr;
  bool failed = false;
  int xiOpcode = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  struct Monitor {
    std::uint64_t mask;
    std::function<void(const KeyEvent&)> handler;
  };
  std::map<KeyMonitorId, Monitor> monitors;
  KeyMonitorId nextId = 1;
  std::map<unsigned, std::uint64_t> heldFlags;  // physical modifier keys held, by X key code

  Impl(SyntheticKeyLog& log, QString fn, QString name)
      : log(log), fnKeysymName(std::move(fn)), displayName(std::move(name)) {
    if (!fnKeysymName.isEmpty()) fnKeysym = XStringToKeysym(fnKeysymName.toLatin1().constData());
  }
  ~Impl() {
    log.setTracking(false);
    notifier.reset();
    if (display) XCloseDisplay(display);
  }

  bool open() {
    if (display) return true;
    if (failed) return false;
    failed = true;
    const QByteArray name = displayName.toLocal8Bit();
    Display* d = XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData());
    if (!d) return false;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &xiOpcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success) {
      XCloseDisplay(d);
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    display = d;
    failed = false;
    notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { drain(); });
    log.setTracking(true);
    return true;
  }

  std::uint64_t currentFlags() {
    std::uint64_t flags = 0;
    for (const auto& [code, flag] : heldFlags) flags |= flag;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask))
      flags |= key_flag::kCapsLock;
    return flags;
  }

  void drain() {
    while (display && XPending(display)) {
      XEvent ev;
      XNextEvent(display, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie)) continue;
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const unsigned code = static_cast<unsigned>(raw->detail);
        const bool press = cookie->evtype == XI_RawKeyPress;
        const bool repeat = (raw->flags & XIKeyRepeat) != 0;
        XFreeEventData(display, cookie);
        handle(code, press, repeat);
      } else {
        XFreeEventData(display, cookie);
      }
    }
  }

  void handle(unsigned code, bool press, bool repeat) {
    if (!repeat && log.consume(code, press)) return;
    if (!repeat) log.notePhysical(code, press);
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
    const bool isFn = fnKeysym != NoSymbol && sym == fnKeysym;
    const std::uint64_t flag = isFn ? key_flag::kFunction : modifierFlagForKeysym(sym);
    KeyEvent e;
    e.keyCode = macKeyCodeForKeysym(sym);
    if (isFn || flag != 0 || sym == XK_Caps_Lock || sym == XK_Num_Lock) {
      if (repeat) return;
      if (press)
        heldFlags[code] = flag;
      else
        heldFlags.erase(code);
      e.type = KeyEvent::Type::flagsChanged;
    } else {
      e.type = press ? KeyEvent::Type::keyDown : KeyEvent::Type::keyUp;
      e.isRepeat = repeat;
    }
    e.modifierFlags = currentFlags();
    const std::uint64_t bit = e.type == KeyEvent::Type::keyDown ? key_event_mask::kKeyDown
                              : e.type == KeyEvent::Type::keyUp ? key_event_mask::kKeyUp
                                                                : key_event_mask::kFlagsChanged;
    auto copy = monitors;  // a handler may add or remove monitors
    for (auto& [id, m] : copy)
      if ((m.mask & bit) && monitors.count(id)) m.handler(e);
  }
};

X11KeyEventSource::X11KeyEventSource(SyntheticKeyLog& log, QString fnKeysym, QString displayName)
    : m(std::make_unique<Impl>(log, std::move(fnKeysym), std::move(displayName))) {}

X11KeyEventSource::~X11KeyEventSource() = default;

std::optional<KeyMonitorId> X11KeyEventSource::addMonitor(std::uint64_t mask,
                                                          std::function<void(const KeyEvent&)> handler) {
  if (!m->open()) return std::nullopt;
  const KeyMonitorId id = m->nextId++;
  m->monitors[id] = {mask, std::move(handler)};
  return id;
}

void X11KeyEventSource::removeMonitor(KeyMonitorId id) { m->monitors.erase(id); }

bool X11KeyEventSource::hasFnKey() const { return m->fnKeysym != NoSymbol; }

QString X11KeyEventSource::fnKeyName() const { return hasFnKey() ? fnStandInDisplayName(m->fnKeysymName) : QString(); }

}  // namespace qv
