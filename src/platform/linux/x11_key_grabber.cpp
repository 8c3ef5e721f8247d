// Global shortcuts through XGrabKey on the root window. Key presses of a grab arrive on
// Qt's own X connection, so a native event filter picks them up on the main thread.

#include "platform/global_shortcut.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <map>
#include <utility>

namespace qv {
namespace {

// macOS virtual key codes of the keys a shortcut may use, as X11 key symbols.
KeySym keySymFor(int macKeyCode) {
  static const std::map<int, KeySym> kTable = {
      {0, XK_a},  {11, XK_b}, {8, XK_c},  {2, XK_d},  {14, XK_e}, {3, XK_f},     {5, XK_g},  {4, XK_h},
      {34, XK_i}, {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n},    {31, XK_o}, {35, XK_p},
      {12, XK_q}, {15, XK_r}, {1, XK_s},  {17, XK_t}, {32, XK_u}, {9, XK_v},     {13, XK_w}, {7, XK_x},
      {16, XK_y}, {6, XK_z},  {29, XK_0}, {18, XK_1}, {19, XK_2}, {20, XK_3},    {21, XK_4}, {23, XK_5},
      {22, XK_6}, {26, XK_7}, {28, XK_8}, {25, XK_9}, {49, XK_space}, {36, XK_Return}, {53, XK_Escape},
  };
  const auto it = kTable.find(macKeyCode);
  return it == kTable.end() ? NoSymbol : it->second;
}

unsigned int x11Modifiers(std::uint64_t flags) {
  unsigned int m = 0;
  if (flags & modifier_flags::kShift) m |= ShiftMask;
  if (flags & modifier_flags::kControl) m |= ControlMask;
  if (flags & modifier_flags::kOption) m |= Mod1Mask;
  if (flags & modifier_flags::kCommand) m |= Mod4Mask;
  return m;
}

// Caps Lock and Num Lock must not stop a shortcut: each grab is made with all four.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned int kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

int ignoreGrabError(Display*, XErrorEvent*) { return 0; }

class X11KeyGrabber final : public GlobalKeyGrabber, public QAbstractNativeEventFilter {
public:
  explicit X11KeyGrabber(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11KeyGrabber() override {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    for (const auto& [key, grab] : m_grabs) release(key);
    XFlush(m_display);
  }

  bool grab(const KeyShortcut& key, std::function<void()> onKeyDown) override {
    const KeySym sym = keySymFor(key.keyCode);
    if (sym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(m_display, sym);
    if (code == 0) return false;
    const unsigned int mods = x11Modifiers(key.modifiers);
    ungrab(key);
    XSync(m_display, False);
    auto* previous = XSetErrorHandler(&X11KeyGrabber::onError);
    for (unsigned int lock : kLockVariants) XGrabKey(m_display, code, mods | lock, m_root, True, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    const std::pair<unsigned, unsigned> id{code, mods};
    if (s_grabFailed) {
      s_grabFailed = false;
      for (unsigned int lock : kLockVariants) XUngrabKey(m_display, code, mods | lock, m_root);
      XSetErrorHandler(&ignoreGrabError);
      XSync(m_display, False);
      XSetErrorHandler(previous);
      return false;
    }
    m_grabs[id] = std::move(onKeyDown);
    return true;
  }

  void ungrab(const KeyShortcut& key) override {
    const KeySym sym = keySymFor(key.keyCode);
    if (sym == NoSymbol) return;
    const KeyCode code = XKeysymToKeycode(m_display, sym);
    const std::pair<unsigned, unsigned> id{code, x11Modifiers(key.modifiers)};
    if (m_grabs.erase(id) == 0) return;
    release(id);
    XFlush(m_display);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const std::pair<unsigned, unsigned> id{press->detail, press->state & kRelevantModifiers};
    const auto it = m_grabs.find(id);
    if (it == m_grabs.end() || !it->second) return false;
    auto handler = it->second;  // it may replace its own grab
    handler();
    return true;
  }

private:
  static int onError(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) s_grabFailed = true;
    return 0;
  }
  void release(const std::pair<unsigned, unsigned>& id) {
    for (unsigned int lock : kLockVariants) XUngrabKey(m_display, KeyCode(id.first), id.second | lock, m_root);
  }

  static inline bool s_grabFailed = false;
  Display* m_display;
  Window m_root;
  std::map<std::pair<unsigned, unsigned>, std::function<void()>> m_grabs;
};

}  // namespace

std::unique_ptr<GlobalKeyGrabber> makeX11KeyGrabber() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display()) return nullptr;
  return std::make_unique<X11KeyGrabber>(x11->display());
}

}  // namespace qv
