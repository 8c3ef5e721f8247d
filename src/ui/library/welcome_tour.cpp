#include "ui/library/welcome_tour.h"

#include <algorithm>

namespace qv::ui::library {

std::vector<TourPage> tourPages(const TourKeys& keys) {
  return {
      {QStringLiteral("Hold %1 to dictate, anywhere").arg(keys.pushToTalk),
       QStringLiteral("Press and hold %1 in any app. Speak. Let go. Quorvel types your words right where your "
                      "cursor is \u2014 cleaned up and ready to send.")
           .arg(keys.pushToTalk)},
      {QStringLiteral("Press %1 for longer recordings").arg(keys.continuous),
       QStringLiteral("Start a long recording from anywhere. Every segment is transcribed, titled, and added to "
                      "your library \u2014 searchable, playable, fully on-device.")},
      {QStringLiteral("Quorvel lives in your system tray"),
       QStringLiteral("Click the Q icon in the system tray of your panel anytime to record, open your library, or "
                      "change settings.")},
  };
}

QString tourStepName(int step) {
  switch (step) {
    case 0:
      return QStringLiteral("fn_dictation");
    case 1:
      return QStringLiteral("ctrl_r_continuous");
    case 2:
      return QStringLiteral("menu_bar");
    default:
      return QStringLiteral("step_%1").arg(step);
  }
}

TourCard tourCard(int step) {
  const int s = std::max(step, 0);
  return {std::min(s, kTourPageCount - 1), s >= kTourPageCount - 1};
}

WelcomeTour::WelcomeTour(Hooks hooks) : m_hooks(std::move(hooks)) {}

bool WelcomeTour::nextDisabled() const {
  const int i = card().pageIndex;
  return (i == 0 && !m_fnTried) || (i == 1 && !m_continuousTried);
}

void WelcomeTour::start() {
  setStep(0);
  if (m_hooks.setShowWelcomeTour) m_hooks.setShowWelcomeTour(true);
}

void WelcomeTour::setStep(int step) {
  if (m_step == step) return;
  m_step = step;
  // Step 0 is reported when the tour is shown; the reset at the end sends nothing.
  if (m_shown && step > 0 && m_hooks.track)
    m_hooks.track({QStringLiteral("welcome_tour_step_viewed"),
                   {{QStringLiteral("step"), step}, {QStringLiteral("step_name"), tourStepName(step)}}});
}

void WelcomeTour::showWelcomeTourChanged(bool shown) {
  if (m_shown == shown) return;
  m_shown = shown;
  if (shown) {
    m_fnTried = false;
    m_continuousTried = false;
    updateEscapeFilter();
    if (m_hooks.track) {
      m_hooks.track({QStringLiteral("welcome_tour_shown"), {}});
      m_hooks.track({QStringLiteral("welcome_tour_step_viewed"),
                     {{QStringLiteral("step"), 0}, {QStringLiteral("step_name"), tourStepName(0)}}});
    }
  } else {
    updateEscapeFilter();
  }
}

void WelcomeTour::recordingStateChanged(bool recording) {
  if (m_shown && recording) m_fnTried = true;
}

void WelcomeTour::continuousRecordingChanged(bool running) {
  if (m_shown && running) m_continuousTried = true;
}

void WelcomeTour::windowShownChanged(bool shown) {
  m_windowShown = shown;
  updateEscapeFilter();
}

void WelcomeTour::advance() {
  if (!m_shown || nextDisabled()) return;
  const TourCard c = card();
  if (c.isLast) {
    if (m_hooks.track)
      m_hooks.track({QStringLiteral("welcome_tour_completed"), {{QStringLiteral("reached_last_step"), true}}});
    if (m_hooks.setShowWelcomeTour) m_hooks.setShowWelcomeTour(false);
    setStep(0);
    return;
  }
  setStep(c.pageIndex + 1);
}

// Escape is swallowed only while the tour is on screen: a closed library window leaves
// the other windows their Escape even though the tour will show again with the window.
void WelcomeTour::updateEscapeFilter() {
  const bool want = m_shown && m_windowShown;
  if (want == m_escapeFilter) return;
  m_escapeFilter = want;
  if (m_hooks.escapeFilter) m_hooks.escapeFilter(want);
}

QStringList shortcutKeys(const QString& shortcut) {
  QStringList keys;
  QString current;
  for (const QChar c : shortcut) {
    if (c == QLatin1Char('+') && !current.isEmpty()) {
      keys << current.trimmed();
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.trimmed().isEmpty()) keys << current.trimmed();
  return keys;
}

}  // namespace qv::ui::library
