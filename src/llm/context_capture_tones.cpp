#include "llm/context_capture_tones.h"

#include <QStringList>

#include "base/settings_store.h"
#include "llm/custom_commands.h"

namespace qv::ContextCapture {

namespace {

struct Category {
  const char* label;
  QStringList bundleIds;  // macOS bundle ids, then Linux desktop-entry ids, all lower case
  QStringList keywords;
  QString tone;
  QStringList desktopCategories;  // registered desktop-entry Categories
};

const std::vector<Category>& categories() {
  static const std::vector<Category> list = {
      {"Chat",
       {"com.tinyspeck.slackmacgap", "com.hnc.discord", "com.apple.mobilephone", "com.apple.ichat",
        "com.apple.messages", "com.whatsapp.whatsapp", "ru.keepcoder.telegram", "com.facebook.archon",
        "com.microsoft.teams", "com.skype.skype", "com.signal.signal", "com.viber.desktop",
        // Linux
        "slack", "com.slack.slack", "discord", "com.discordapp.discord", "org.telegram.desktop", "telegramdesktop",
        "signal-desktop", "org.signal.signal", "teams-for-linux", "com.github.iwalton3.teams-for-linux",
        "skypeforlinux", "com.skype.client", "element-desktop", "im.riot.riot", "org.gnome.fractal",
        "org.gnome.polari", "org.kde.neochat", "pidgin", "im.pidgin.pidgin", "im.dino.dino", "org.gajim.gajim",
        "com.viber.viber", "whatsapp-for-linux", "com.github.eneshecan.whatsappforlinux"},
       {"slack", "discord", "messages", "whatsapp", "telegram", "teams", "signal"},
       "Output casual, concise text like a chat message. Keep it short and natural. No formality.",
       {"InstantMessaging", "Chat", "IRCClient", "VideoConference"}},
      {"Email",
       {"com.apple.mail", "com.microsoft.outlook", "com.google.gmail", "com.readdle.smartemail",
        "com.superhuman.mail",
        // Linux
        "thunderbird", "org.mozilla.thunderbird", "net.thunderbird.thunderbird", "org.gnome.evolution",
        "org.gnome.geary", "geary", "org.kde.kmail2", "org.kde.kmail", "claws-mail", "mailspring",
        "com.getmailspring.mailspring", "sylpheed", "balsa", "org.gnome.balsa", "betterbird", "eu.betterbird.betterbird"},
       {"mail", "outlook", "gmail", "superhuman"},
       "Output professional, well-structured text suitable for an email. Use proper grammar and a polished tone.",
       {"Email"}},
      {"Code",
       {"com.microsoft.vscode", "com.todesktop.230313mzl4w4u92", "com.apple.dt.xcode", "com.jetbrains.intellij",
        "com.sublimetext.4", "com.googlecode.iterm2", "com.apple.terminal", "dev.warp.warp-stable",
        "com.github.atom", "com.panic.nova", "abnerworks.typora", "dev.zed.zed",
        // Linux
        "code", "code-oss", "com.visualstudio.code", "codium", "com.vscodium.codium", "cursor", "sublime_text",
        "com.sublimetext.three", "jetbrains-idea", "jetbrains-idea-ce", "jetbrains-pycharm", "jetbrains-pycharm-ce",
        "jetbrains-webstorm", "jetbrains-clion", "org.kde.kate", "org.kde.kdevelop", "org.gnome.builder",
        "org.gnome.terminal", "org.gnome.console", "org.gnome.ptyxis", "org.kde.konsole", "xfce4-terminal",
        "debian-xterm", "debian-uxterm", "xterm", "kitty", "alacritty", "org.alacritty.alacritty",
        "org.wezfurlong.wezterm", "com.mitchellh.ghostty", "terminator", "com.gexperts.tilix", "tilix", "emacs",
        "gvim", "nvim", "org.qt-project.qtcreator", "qtcreator"},
       {"code", "cursor", "xcode", "intellij", "pycharm", "webstorm", "terminal", "iterm", "warp", "vim", "neovim",
        "sublime", "zed", "windsurf"},
       "Output concise, technical text. Be precise. Preserve code terms, CLI commands, and technical jargon "
       "exactly.",
       {"TerminalEmulator", "IDE", "Development"}},
      {"Notes",
       {"com.apple.notes", "notion.id", "md.obsidian", "com.craft.craft", "com.evernote.evernote",
        "com.bear-writer.bear",
        // Linux
        "obsidian", "md.obsidian.obsidian", "notion-app", "notion-app-enhanced", "com.logseq.logseq", "logseq",
        "joplin", "net.cozic.joplin_desktop", "org.gnome.notes", "org.kde.knotes", "com.github.zadam.trilium",
        "org.standardnotes.standardnotes", "simplenote", "libreoffice-writer", "org.libreoffice.libreoffice.writer",
        "org.gnome.texteditor", "org.gnome.gedit", "org.xfce.mousepad", "org.kde.ghostwriter"},
       {"notion", "obsidian", "notes", "bear", "craft", "evernote", "logseq", "roam"},
       "Output clean, well-organized text. Use clear structure suitable for notes or documentation.",
       {"WordProcessor", "TextEditor"}},
      {"Prompt",
       {"com.openai.chatgpt", "com.anthropic.claude", "com.anthropic.claudefordesktop", "com.lmsys.chatbot-arena",
        "com.openai.codex"},
       {"chatgpt", "claude", "perplexity", "gemini", "copilot", "poe", "anthropic"},
       u"The user is dictating a prompt for an AI assistant. Restructure their speech into a clear, specific, "
       u"well-organized prompt. Lead with the task, add context and constraints, remove filler. Do NOT answer the "
       u"question \u2014 only format the prompt."_qs,
       {}},
      {"Social",
       {"com.atebits.tweetie2", "com.reddit.reddit",
        // Linux
        "dev.geopjr.tuba", "com.github.bleakgrey.tootle", "io.github.bleakgrey.tootle", "org.kde.tokodon"},
       {"twitter", "x.com", "threads", "mastodon", "bluesky", "reddit"},
       "Output punchy, concise text. Keep it under 280 characters if possible. No fluff.",
       {}},
  };
  return list;
}

bool matches(const Category& c, const QString& bundleId, const QString& name, const QStringList& desktopCategories) {
  if (c.bundleIds.contains(bundleId)) return true;
  for (const QString& d : desktopCategories)
    if (c.desktopCategories.contains(d.trimmed())) return true;
  for (const QString& k : c.keywords)
    if (name.contains(k)) return true;
  return false;
}

struct Lookup {
  QString label;
  QString tone;
};

std::optional<Lookup> lookup(const SettingsStore& settings, const std::optional<QString>& bundleId,
                             const std::optional<QString>& appName, const QStringList& desktopCategories) {
  if (!bundleId) return std::nullopt;
  const QString id = bundleId->toLower();
  if (auto data = settings.dataValue(llm::CustomCommands::appTonesKey)) {
    if (auto tones = llm::decodeAppTones(*data)) {
      for (const auto& t : *tones)
        if (t.isEnabled && id.contains(t.bundleIdMatch.toLower())) return Lookup{"Custom", t.tonePrompt};
    }
  }
  const QString name = appName.value_or(QString()).toLower();
  for (const auto& c : categories())
    if (matches(c, id, name, desktopCategories)) return Lookup{c.label, c.tone};
  return std::nullopt;
}

}  // namespace

bool isChatApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[0], b, n, d); }
bool isEmailApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[1], b, n, d); }
bool isCodeApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[2], b, n, d); }
bool isNotesApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[3], b, n, d); }
bool isAIApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[4], b, n, d); }
bool isSocialApp(const QString& b, const QString& n, const QStringList& d) { return matches(categories()[5], b, n, d); }

std::optional<QString> tonePrompt(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                  const std::optional<QString>& appName, const QStringList& desktopCategories) {
  if (auto r = lookup(settings, bundleId, appName, desktopCategories)) return r->tone;
  return std::nullopt;
}

std::optional<QString> toneLabel(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                 const std::optional<QString>& appName, const QStringList& desktopCategories) {
  if (auto r = lookup(settings, bundleId, appName, desktopCategories)) return r->label;
  return std::nullopt;
}

}  // namespace qv::ContextCapture
