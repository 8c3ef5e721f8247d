#pragma once
// The welcome tour over the library window: a dim layer that catches every click and a
// 480 pt card with the page's preview card (its clip playing), the page dots, the title
// and text, the live key demo and the button ("Next", or "Start using Quorvel" on the
// last page), disabled while the page waits. Return presses the button. Shown while the
// tour is.

#include "ui/library/welcome_tour.h"
#include "ui/onboarding/key_caps.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace qv::ui {
class EasedAnimation;
class QVButton;
}  // namespace qv::ui

namespace qv::ui::library {

class WelcomeTourController;

class WelcomeTourOverlay : public QWidget {
  Q_OBJECT
public:
  // Covers `window` and follows its size.
  WelcomeTourOverlay(QWidget* window, WelcomeTourController& controller);
  ~WelcomeTourOverlay() override;

  void setKeys(const TourKeys& keys);
  // What the key demos start and stop (their state comes from the two setters below).
  void setKeyDemoServices(onboarding::KeyDemoServices services);
  // The live state the key demos show.
  void setDictationRecording(bool recording);
  void setContinuousRecording(bool running);

  QWidget* card() const { return m_card; }
  QString titleText() const;
  QString bodyText() const;
  QVButton* button() const { return m_button; }
  int pageShown() const { return m_page; }
  // 0 hidden .. 1 shown; the overlay fades in and out over 0.25 s.
  double fade() const { return m_fade; }
  // The page's preview card and its key caps (none on the last page).
  QWidget* preview() const { return m_preview; }
  onboarding::KeyCombo* keyDemo() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void refresh();
  void buildPage(int page);
  void place();
  void setFade(double v);

  WelcomeTourController& m_controller;
  TourKeys m_keys;
  bool m_recording = false;
  bool m_continuous = false;
  int m_page = -1;
  QWidget* m_card;
  QVBoxLayout* m_cardLayout;
  QWidget* m_preview = nullptr;
  QWidget* m_dots = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_body = nullptr;
  onboarding::KeyDemoServices m_services;
  QWidget* m_keyDemo = nullptr;
  QWidget* m_keyRow = nullptr;
  QVButton* m_button;
  double m_fade = 0;
  bool m_fadingIn = false;
  std::unique_ptr<EasedAnimation> m_fadeAnimation;
};

}  // namespace qv::ui::library
