#pragma once
// The library's welcome tour after the first-run setup: three pages over the dimmed
// window. The first two cannot be left until the user has tried what they teach: a
// dictation started (page 1), a continuous recording started (page 2), each while the
// tour is shown. Escape is swallowed while the tour is shown in a shown library window.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

namespace qv::ui::library {

inline constexpr int kTourPageCount = 3;
// Between the library window coming on screen with the first-run flag and the tour.
inline constexpr std::int64_t kTourStartDelayMs = 800;

struct TourPage {
  QString title;
  QString body;
};

// The keys and places the texts name: the push-to-talk key as the user presses it
// ("Ctrl+Space", "Right Ctrl") and the continuous-recording chord ("Ctrl+R").
struct TourKeys {
  QString pushToTalk = QStringLiteral("Ctrl+Space");
  QString continuous = QStringLiteral("Ctrl+R");
};
std::vector<TourPage> tourPages(const TourKeys& keys);
// The keys of a shortcut written "Ctrl+Space", one per key cap: {"Ctrl", "Space"}; a lone
// "+" key stays a key.
QStringList shortcutKeys(const QString& shortcut);

// "fn_dictation", "ctrl_r_continuous", "menu_bar", else "step_" and the index.
QString tourStepName(int step);

struct TourCard {
  int pageIndex = 0;  // the step clamped to the pages
  bool isLast = false;
};
TourCard tourCard(int step);

// One analytics event, without the base properties (the sender adds them).
struct TourEvent {
  QString name;
  QVariantMap properties;
  friend bool operator==(const TourEvent&, const TourEvent&) = default;
};

// The tour's state and its change handlers. Each handler is called with the new value
// only when the value changed. What the tour changes outside itself goes through Hooks.
class WelcomeTour {
public:
  struct Hooks {
    std::function<void(bool)> setShowWelcomeTour;  // the application state's flag
    std::function<void(const TourEvent&)> track;
    std::function<void(bool)> escapeFilter;  // install (true) or remove (false)
  };
  explicit WelcomeTour(Hooks hooks);

  int step() const { return m_step; }
  bool isShown() const { return m_shown; }
  bool fnTried() const { return m_fnTried; }
  bool continuousTried() const { return m_continuousTried; }
  bool windowShown() const { return m_windowShown; }
  bool escapeFilterInstalled() const { return m_escapeFilter; }
  TourCard card() const { return tourCard(m_step); }
  // The button waits: page 1 without a dictation, page 2 without a continuous recording.
  bool nextDisabled() const;

  // The delayed start: the first page, then the state's flag.
  void start();
  void setStep(int step);
  void showWelcomeTourChanged(bool shown);
  // `recording`: the push-to-talk state is now "recording".
  void recordingStateChanged(bool recording);
  void continuousRecordingChanged(bool running);
  // The library window came on screen or went away.
  void windowShownChanged(bool shown);
  // The button: the next page, or on the last page the end of the tour.
  void advance();

private:
  void updateEscapeFilter();

  Hooks m_hooks;
  int m_step = 0;
  bool m_shown = false;
  bool m_fnTried = false;
  bool m_continuousTried = false;
  bool m_windowShown = false;
  bool m_escapeFilter = false;
};

}  // namespace qv::ui::library
