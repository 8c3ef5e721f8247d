#include "platform/window_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv {

namespace {

// A window that has gone meanwhile must not end the process through Xlib's default handler.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool hasWindowManager(Display* dpy) {
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                        &count, &after, &data) == Success &&
                     data && type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

X11WindowFocus::X11WindowFocus(QString displayName) : m_displayName(std::move(displayName)) {}

bool X11WindowFocus::activate(quint64 windowId) {
  if (windowId == 0) return false;
  const QByteArray name = m_displayName.toLocal8Bit();
  Display* dpy = XOpenDisplay(m_displayName.isEmpty() ? nullptr : name.constData());
  if (!dpy) return false;
  auto* previous = XSetErrorHandler(ignoreXError);
  const Window window = Window(windowId);
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(dpy, window, &attributes) != 0;
  if (ok && hasWindowManager(dpy)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    ok = XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
  } else if (ok && attributes.map_state == IsViewable) {
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  }
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return ok;
}

}  // namespace qv
