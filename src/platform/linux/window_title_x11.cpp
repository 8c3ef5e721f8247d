#include "platform/window_title.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv {

namespace {

// A stale window id must not end the process through Xlib's default error handler.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The property's bytes when it has the wanted type and format; empty otherwise.
QByteArray readProperty(Display* dpy, Window w, Atom property, Atom wantedType, int wantedFormat,
                        unsigned long maxItems) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  QByteArray out;
  if (property != None &&
      XGetWindowProperty(dpy, w, property, 0, long(maxItems), False, wantedType, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == wantedType && format == wantedFormat) {
    // Format 32 items are longs in Xlib's client-side buffer.
    const size_t itemBytes = format == 32 ? sizeof(long) : size_t(format / 8);
    out = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count * itemBytes));
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

X11WindowTitles::X11WindowTitles(QString displayName) : m_displayName(std::move(displayName)) {}

std::optional<ActiveWindowInfo> X11WindowTitles::activeWindow() const {
  const QByteArray name = m_displayName.toLocal8Bit();
  Display* dpy = XOpenDisplay(m_displayName.isEmpty() ? nullptr : name.constData());
  if (!dpy) return std::nullopt;
  auto* previous = XSetErrorHandler(ignoreXError);
  std::optional<ActiveWindowInfo> result;
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
  const QByteArray activeBytes = readProperty(dpy, DefaultRootWindow(dpy), active, XA_WINDOW, 32, 1);
  if (activeBytes.size() == qsizetype(sizeof(long))) {
    const Window window = Window(*reinterpret_cast<const unsigned long*>(activeBytes.constData()));
    XWindowAttributes attributes;
    if (window != None && XGetWindowAttributes(dpy, window, &attributes)) {
      ActiveWindowInfo info;
      info.windowId = window;
      const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
      const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", True);
      // Titles are capped at 64 KiB: they are read only for a short context line.
      const QByteArray title = readProperty(dpy, window, netName, utf8, 8, 16384);
      if (!title.isEmpty()) {
        info.title = QString::fromUtf8(title);
      } else {
        XTextProperty text{};
        if (XGetWMName(dpy, window, &text) && text.value) {
          char** list = nullptr;
          int n = 0;
          if (Xutf8TextPropertyToTextList(dpy, &text, &list, &n) >= Success && list && n > 0)
            info.title = QString::fromUtf8(list[0]);
          if (list) XFreeStringList(list);
          XFree(text.value);
        }
      }
      const Atom netPid = XInternAtom(dpy, "_NET_WM_PID", True);
      const QByteArray pid = readProperty(dpy, window, netPid, XA_CARDINAL, 32, 1);
      if (pid.size() == qsizetype(sizeof(long))) {
        const unsigned long value = *reinterpret_cast<const unsigned long*>(pid.constData());
        if (value > 0) info.pid = qint64(value);
      }
      result = info;
    }
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return result;
}

}  // namespace qv
