#include "llm/context_capture_tones.h"

#include <QStringList>

#include "base/settings_store.h"
#include "llm/custom_commands.h"

namespace qv::ContextCapture {

namespace {

struct Category {
  const char* label;
  QStringList bundleIds;
  QStringList keywords;
  QString tone;
};

const std::vector<Category>& categories() {
  static const std::vector<Category> list = {
      {"Chat",
       {"com.tinyspeck.slackmacgap", "com.hnc.discord", "com.apple.mobilephone", "com.apple.ichat",
        "com.apple.messages", "com.whatsapp.whatsapp", "ru.keepcoder.telegram", "com.facebook.archon",
        "com.microsoft.teams", "com.skype.skype", "com.signal.signal", "com.viber.desktop"},
       {"slack", "discord", "messages", "whatsapp", "telegram", "teams", "signal"},
       "Output casual, concise text like a chat message. Keep it short and natural. No formality."},
      {"Email",
       {"com.apple.mail", "com.microsoft.outlook", "com.google.gmail", "com.readdle.smartemail",
        "com.superhuman.mail"},
       {"mail", "outlook", "gmail", "superhuman"},
       "Output professional, well-structured text suitable for an email. Use proper grammar and a polished tone."},
      {"Code",
       {"com.microsoft.vscode", "com.todesktop.230313mzl4w4u92", "com.apple.dt.xcode", "com.jetbrains.intellij",
        "com.sublimetext.4", "com.googlecode.iterm2", "com.apple.terminal", "dev.warp.warp-stable",
        "com.github.atom", "com.panic.nova", "abnerworks.typora", "dev.zed.zed"},
       {"code", "cursor", "xcode", "intellij", "pycharm", "webstorm", "terminal", "iterm", "warp", "vim", "neovim",
        "sublime", "zed", "windsurf"},
       "Output concise, technical text. Be precise. Preserve code terms, CLI commands, and technical jargon "
       "exactly."},
      {"Notes",
       {"com.apple.notes", "notion.id", "md.obsidian", "com.craft.craft", "com.evernote.evernote",
        "com.bear-writer.bear"},
       {"notion", "obsidian", "notes", "bear", "craft", "evernote", "logseq", "roam"},
       "Output clean, well-organized text. Use clear structure suitable for notes or documentation."},
      {"Prompt",
       {"com.openai.chatgpt", "com.anthropic.claude", "com.anthropic.claudefordesktop", "com.lmsys.chatbot-arena",
        "com.openai.codex"},
       {"chatgpt", "claude", "perplexity", "gemini", "copilot", "poe", "anthropic"},
       u"The user is dictating a prompt for an AI assistant. Restructure their speech into a clear, specific, "
       u"well-organized prompt. Lead with the task, add context and constraints, remove filler. Do NOT answer the "
       u"question \u2014 only format the prompt."_qs},
      {"Social",
       {"com.atebits.tweetie2", "com.reddit.reddit"},
       {"twitter", "x.com", "threads", "mastodon", "bluesky", "reddit"},
       "Output punchy, concise text. Keep it under 280 characters if possible. No fluff."},
  };
  return list;
}

bool matches(const Category& c, const QString& bundleId, const QString& name) {
  if (c.bundleIds.contains(bundleId)) return true;
  for (const QString& k : c.keywords)
    if (name.contains(k)) return true;
  return false;
}

struct Lookup {
  QString label;
  QString tone;
};

std::optional<Lookup> lookup(const SettingsStore& settings, const std::optional<QString>& bundleId,
                             const std::optional<QString>& appName) {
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
    if (matches(c, id, name)) return Lookup{c.label, c.tone};
  return std::nullopt;
}

}  // namespace

bool isChatApp(const QString& b, const QString& n) { return matches(categories()[0], b, n); }
bool isEmailApp(const QString& b, const QString& n) { return matches(categories()[1], b, n); }
bool isCodeApp(const QString& b, const QString& n) { return matches(categories()[2], b, n); }
bool isNotesApp(const QString& b, const QString& n) { return matches(categories()[3], b, n); }
bool isAIApp(const QString& b, const QString& n) { return matches(categories()[4], b, n); }
bool isSocialApp(const QString& b, const QString& n) { return matches(categories()[5], b, n); }

std::optional<QString> tonePrompt(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                  const std::optional<QString>& appName) {
  if (auto r = lookup(settings, bundleId, appName)) return r->tone;
  return std::nullopt;
}

std::optional<QString> toneLabel(const SettingsStore& settings, const std::optional<QString>& bundleId,
                                 const std::optional<QString>& appName) {
  if (auto r = lookup(settings, bundleId, appName)) return r->label;
  return std::nullopt;
}

}  // namespace qv::ContextCapture
