#pragma once
// Which tone instruction and category label text bound for an application gets: the
// user's enabled custom tones first (matched against the bundle identifier only), then six
// built-in categories matched by exact bundle identifier or by name keyword. The stored
// tones are read afresh on every call, so a settings edit applies to the next dictation.
//
// REQUIRES: the thread that owns `settings` (the stores are not synchronised).

#include <QString>

#include <optional>

namespace qv {
class SettingsStore;
}

namespace qv::ContextCapture {

// Arguments are the lower-cased bundle identifier and lower-cased name.
bool isChatApp(const QString& bundleId, const QString& name);
bool isEmailApp(const QString& bundleId, const QString& name);
bool isCodeApp(const QString& bundleId, const QString& name);
bool isNotesApp(const QString& bundleId, const QString& name);
bool isAIApp(const QString& bundleId, const QString& name);
bool isSocialApp(const QString& bundleId, const QString& name);

// No bundle identifier gives no tone, whatever the name.
std::optional<QString> tonePrompt(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                  const std::optional<QString>& appName);
// "Custom", "Chat", "Email", "Code", "Notes", "Prompt", "Social", or none.
std::optional<QString> toneLabel(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                 const std::optional<QString>& appName);

}  // namespace qv::ContextCapture
