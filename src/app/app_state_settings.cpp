// Persisted settings: loaded once at construction, written back on every assignment.

#include "app/app_state.h"
#include "base/app_log.h"

namespace qv {
namespace {

bool isRegistered(LoginItem::Status s) {
  return s == LoginItem::Status::Enabled || s == LoginItem::Status::RequiresApproval;
}

const QString kApprovalMessage =
    QStringLiteral("Approve Quorvel in your desktop's startup applications settings");

QString statusWord(LoginItem::Status s) {
  switch (s) {
    case LoginItem::Status::NotRegistered:
      return QStringLiteral("Off");
    case LoginItem::Status::Enabled:
      return QStringLiteral("Enabled");
    case LoginItem::Status::RequiresApproval:
      return QStringLiteral("Waiting for approval");
    case LoginItem::Status::NotFound:
      return QStringLiteral("Not registered");
  }
  return QStringLiteral("Unknown");
}

}  // namespace

void AppState::loadSettings() {
  namespace k = settings_keys;
  const SettingsStore& s = m_env.settings;
  m_autoPauseMedia = s.boolValue(k::kAutoPauseMedia, true);
  m_launchAtLoginEnabled = initialLaunchAtLoginEnabled();
  m_betaFeaturesEnabled = initialBetaFeaturesEnabled();
  m_selectedModel = s.stringValue(k::kSelectedWhisperModel, kDefaultSpeechModel);
  if (const auto stored = s.boolValue(k::kLLMCleanupEnabled)) {
    m_isLLMEnabled = *stored;
  } else {
    m_isLLMEnabled = m_env.isHighPerformanceMac && m_env.isHighPerformanceMac();
  }
  m_selectedLLMModel = s.stringValue(k::kSelectedLLMModel, kDefaultLLMModel);

  m_userDictionary.clear();
  if (const auto list = s.arrayValue(k::kUserDictionary)) {
    QStringList words;
    bool allText = true;
    for (const SettingsValue& v : *list) {
      const auto text = v.toString();
      if (!text) {
        allText = false;
        break;
      }
      words.append(*text);
    }
    if (allText) m_userDictionary = words;
  }

  m_isContinuousMode = s.boolValue(k::kContinuousMode, false);
  const double segment = s.doubleValue(k::kSegmentDuration, 0);
  m_segmentDuration = segment > 0 ? segment : 60;  // NaN is not > 0 either
  m_autoDeleteDays = s.integerValue(k::kAutoDeleteDays, 0);
  m_dictationInteractionMode = s.stringValue(k::kDictationInteractionMode, QStringLiteral("holdToTalk"));
}

bool AppState::initialLaunchAtLoginEnabled() const {
  if (const auto stored = m_env.settings.boolValue(settings_keys::kLaunchAtLogin)) return *stored;
  return isRegistered(m_env.loginItem.status());
}

bool AppState::initialBetaFeaturesEnabled() const {
  return m_env.settings.boolValue(settings_keys::kBetaFeaturesEnabled, false);
}

void AppState::applyLaunchAtLogin(bool enabled) {
  LoginItem& item = m_env.loginItem;
  const bool registered = isRegistered(item.status());
  QString error;
  if (enabled && !registered) {
    error = item.registerItem();
  } else if (!enabled && registered) {
    error = item.unregisterItem();
  }
  const QString intent = enabled ? QStringLiteral("true") : QStringLiteral("false");
  if (!error.isEmpty()) {
    setLaunchAtLoginStatusMessage(QStringLiteral("Couldn't update launch-at-login: ") + error);
    appLog(QStringLiteral("LaunchAtLogin failed: ") + error);
    m_env.analytics.trackError(QStringLiteral("launch_at_login_failed"),
                               QStringLiteral("intent_") + intent + QStringLiteral("_") + error);
    return;
  }
  const LoginItem::Status status = item.status();
  QString message;
  switch (status) {
    case LoginItem::Status::NotRegistered:
      if (enabled) message = QStringLiteral("Couldn't register — try toggling again.");
      break;
    case LoginItem::Status::Enabled:
      break;
    case LoginItem::Status::RequiresApproval:
      message = kApprovalMessage;
      break;
    case LoginItem::Status::NotFound:
      message = QStringLiteral("The system can't find Quorvel. Reinstall from ") + kDownloadSite + QStringLiteral(".");
      break;
  }
  setLaunchAtLoginStatusMessage(message);
  appLog(QStringLiteral("LaunchAtLogin intent=%1 status=%2 msg=%3").arg(intent).arg(int(status)).arg(message));
  m_env.analytics.trackLaunchAtLoginChanged(enabled, statusWord(status));
}

void AppState::syncLaunchAtLoginWithSystem() {
  const LoginItem::Status status = m_env.loginItem.status();
  const bool registered = isRegistered(status);
  if (registered != m_launchAtLoginEnabled) {
    m_env.settings.setBool(settings_keys::kLaunchAtLogin, registered);
    setLaunchAtLoginEnabled(registered);
  }
  setLaunchAtLoginStatusMessage(status == LoginItem::Status::RequiresApproval ? kApprovalMessage : QString());
}

void AppState::refreshAISetupState() {
  if (!m_isLLMEnabled) {
    setAiSetup(AISetupState::idle());
    return;
  }
  const LanguageModelCatalog& models = m_env.languageModels;
  if (models.isModelDownloaded(kDefaultLLMModel) || models.isModelDownloaded(m_selectedLLMModel)) {
    setAiSetup(AISetupState::cachedFast());
    return;
  }
  setAiSetup(m_isModelDownloaded ? AISetupState::queued() : AISetupState::idle());
}

}  // namespace qv
