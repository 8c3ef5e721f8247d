#include "platform/frontmost_app.h"

#include "platform/desktop_entry.h"
#include "platform/xdg_data_dirs.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv {

namespace {

std::optional<QImage> iconImage(const QString& icon, const QStringList& dataDirs) {
  if (icon.isEmpty()) return std::nullopt;
  auto load = [](const QString& path) -> std::optional<QImage> {
    QImage image(path);
    if (image.isNull()) return std::nullopt;
    return image;
  };
  if (icon.startsWith(QLatin1Char('/'))) return load(icon);
  for (const QString& dir : dataDirs) {
    for (const char* size : {"256x256", "128x128", "96x96", "64x64", "48x48", "32x32", "24x24", "16x16"})
      if (auto image = load(QStringLiteral("%1/icons/hicolor/%2/apps/%3.png").arg(dir, QLatin1String(size), icon)))
        return image;
    if (auto image = load(QStringLiteral("%1/pixmaps/%2.png").arg(dir, icon))) return image;
  }
  return std::nullopt;
}

// A stale window id must not end the process through Xlib's default error handler.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct WmClass {
  QString instance, className;
};

std::optional<WmClass> activeWindowClass(const QString& displayName) {
  const QByteArray name = displayName.toLocal8Bit();
  Display* dpy = XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData());
  if (!dpy) return std::nullopt;
  auto* previous = XSetErrorHandler(ignoreXError);
  std::optional<WmClass> result;
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (active != None &&
      XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    const Window window = *reinterpret_cast<Window*>(data);
    XClassHint hint{nullptr, nullptr};
    if (window != None && XGetClassHint(dpy, window, &hint)) {
      result = WmClass{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                       QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  if (data) XFree(data);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return result;
}

}  // namespace

X11FrontmostApp::X11FrontmostApp(QString displayName, QStringList dataDirs)
    : m_displayName(std::move(displayName)), m_dataDirs(dataDirs.isEmpty() ? xdgDataDirs() : std::move(dataDirs)) {}

FrontmostAppInfo X11FrontmostApp::frontmostAppInfo() const {
  const auto wmClass = activeWindowClass(m_displayName);
  if (!wmClass) return {};
  const auto entries = desktopEntries(m_dataDirs);
  auto matches = [&](const QString& a) {
    return !a.isEmpty() && (a.compare(wmClass->className, Qt::CaseInsensitive) == 0 ||
                            a.compare(wmClass->instance, Qt::CaseInsensitive) == 0);
  };
  const DesktopEntry* found = nullptr;
  for (const auto& e : entries)
    if (matches(e.startupWmClass)) found = found ? found : &e;
  if (!found)
    for (const auto& e : entries)
      if (matches(e.id)) found = found ? found : &e;
  FrontmostAppInfo info;
  if (!found) {
    if (!wmClass->className.isEmpty()) info.name = wmClass->className;
    return info;
  }
  info.name = found->name.isEmpty() ? wmClass->className : found->name;
  if (info.name->isEmpty()) info.name.reset();
  info.bundleId = found->id;
  info.icon = iconImage(found->icon, m_dataDirs);
  return info;
}

std::optional<QImage> X11FrontmostApp::appIcon(const std::optional<QString>& bundleId) const {
  if (!bundleId || bundleId->isEmpty()) return std::nullopt;
  for (const auto& e : desktopEntries(m_dataDirs))
    if (e.id == *bundleId) return iconImage(e.icon, m_dataDirs);
  return std::nullopt;
}

}  // namespace qv
