#pragma once
// Which tone instruction and category label text bound for an application gets: the
// user's enabled custom tones first (matched against the bundle identifier only), then six
// built-in categories matched by exact bundle identifier (macOS bundle ids and Linux
// desktop-entry ids), by name keyword or by a desktop entry's Categories. The stored
// tones are read afresh on every call, so a settings edit applies to the next dictation.
//
// REQUIRES: the thread that owns `settings` (the stores are not synchronised).

#include <QString>
#include <QStringList>

#include <optional>

namespace qv {
class SettingsStore;
}

namespace qv::ContextCapture {

// Arguments are the lower-cased bundle identifier, the lower-cased name and the desktop
// entry's Categories as written there (for example "Network;InstantMessaging;" split at ";").
bool isChatApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});
bool isEmailApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});
bool isCodeApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});
bool isNotesApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});
bool isAIApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});
bool isSocialApp(const QString& bundleId, const QString& name, const QStringList& desktopCategories = {});

// No bundle identifier gives no tone, whatever the name.
std::optional<QString> tonePrompt(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                  const std::optional<QString>& appName, const QStringList& desktopCategories = {});
// "Custom", "Chat", "Email", "Code", "Notes", "Prompt", "Social", or none.
std::optional<QString> toneLabel(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                 const std::optional<QString>& appName, const QStringList& desktopCategories = {});

}  // namespace qv::ContextCapture
