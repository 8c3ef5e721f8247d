#include "ui/library/welcome_tour_view.h"

#include "ui/kit/animation.h"
#include "ui/kit/button_styles.h"
#include "ui/kit/fonts.h"
#include "ui/kit/palette.h"
#include "ui/kit/text.h"
#include "ui/library/welcome_tour_controller.h"
#include "ui/kit/kit_clock.h"
#include "ui/onboarding/welcome_tour_card.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv::ui::library {

namespace {

constexpr int kTourCardWidth = 480;
constexpr qreal kTourCardRadius = 18;

class TourDots : public QWidget {
public:
  TourDots(int current, QWidget* parent) : QWidget(parent), m_current(current) {
    setFixedSize(kTourPageCount * 7 + (kTourPageCount - 1) * 6, 7);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int k = 0; k < kTourPageCount; ++k) {
      p.setBrush(white(k == m_current ? 0.85 : 0.15));
      p.drawEllipse(QRectF(k * 13, 0, 7, 7));
    }
  }

private:
  int m_current;
};

// The card: black, rounded, its children clipped to the corners.
class TourCardSurface : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void resizeEvent(QResizeEvent*) override {
    setMask(QRegion(roundedRect(rect(), kTourCardRadius).toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(rect(), kTourCardRadius), Qt::black);
  }
};

QLabel* tourCentredText(const QFont& font, const QColor& color, QWidget* parent) {
  auto* l = plainTextLabel(new QLabel(parent));
  l->setFont(font);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
  return l;
}

}  // namespace

WelcomeTourOverlay::WelcomeTourOverlay(QWidget* window, WelcomeTourController& controller)
    : QWidget(window), m_controller(controller) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  m_card = new TourCardSurface(this);
  m_card->setFixedWidth(kTourCardWidth);
  m_cardLayout = new QVBoxLayout(m_card);
  m_cardLayout->setContentsMargins(0, 0, 0, 0);
  m_cardLayout->setSpacing(0);
  m_button = new QVButton(QStringLiteral("Next"), QVButtonVariant::primary, QVButtonSize::large, this);
  connect(m_button, &QAbstractButton::clicked, this, [this] { m_controller.advance(); });
  m_fadeAnimation = std::make_unique<EasedAnimation>(this, [this](double v) { setFade(v); });
  connect(&m_controller, &WelcomeTourController::changed, this, &WelcomeTourOverlay::refresh);
  if (window) {
    window->installEventFilter(this);
    setGeometry(window->rect());
  }
  refresh();
}

WelcomeTourOverlay::~WelcomeTourOverlay() = default;

// The whole layer fades; at rest it draws without an effect.
void WelcomeTourOverlay::setFade(double v) {
  m_fade = v;
  if (v >= 1) {
    setGraphicsEffect(nullptr);
  } else {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(this);
      setGraphicsEffect(effect);
    }
    effect->setOpacity(v);
  }
  if (v <= 0 && !m_controller.tour().isShown()) hide();
}

void WelcomeTourOverlay::setKeys(const TourKeys& keys) {
  m_keys = keys;
  m_page = -1;
  refresh();
}

void WelcomeTourOverlay::setKeyDemoServices(onboarding::KeyDemoServices services) {
  m_services = std::move(services);
  m_page = -1;
  refresh();
}

void WelcomeTourOverlay::setDictationRecording(bool recording) {
  m_recording = recording;
  if (auto* keys = qobject_cast<onboarding::InlineDictationKeys*>(m_keyDemo)) keys->refresh();
}

void WelcomeTourOverlay::setContinuousRecording(bool running) {
  m_continuous = running;
  if (auto* keys = qobject_cast<onboarding::InlineContinuousKeys*>(m_keyDemo)) keys->refresh();
}

onboarding::KeyCombo* WelcomeTourOverlay::keyDemo() const {
  if (auto* keys = qobject_cast<onboarding::InlineDictationKeys*>(m_keyDemo)) return keys->combo();
  if (auto* keys = qobject_cast<onboarding::InlineContinuousKeys*>(m_keyDemo)) return keys->combo();
  return nullptr;
}

QString WelcomeTourOverlay::titleText() const { return m_title ? m_title->text() : QString(); }
QString WelcomeTourOverlay::bodyText() const { return m_body ? m_body->text() : QString(); }

void WelcomeTourOverlay::buildPage(int page) {
  // The old page's views go; the button moves into the new page's column.
  m_button->setParent(this);
  while (QLayoutItem* item = m_cardLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();  // gone from the card now, freed once the event loop turns
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget(); w && w != m_button) {
          w->hide();
          w->deleteLater();
        }
        delete inner;
      }
    }
    delete item;
  }
  m_keyDemo = nullptr;
  m_page = page;
  const std::vector<TourPage> pages = tourPages(m_keys);
  const TourPage& text = pages[std::size_t(page)];
  // A fresh card per page, so each page's clip starts from its first frame.
  if (page == 0) m_preview = new onboarding::DictationPreviewCard(m_card);
  else if (page == 1) m_preview = new onboarding::ContinuousPreviewCard(m_card);
  else m_preview = new onboarding::MenuBarPreviewCard(m_card);
  m_cardLayout->addWidget(m_preview);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 24, 0, 32);
  column->setSpacing(22);
  m_dots = new TourDots(page, m_card);
  column->addWidget(m_dots, 0, Qt::AlignHCenter);
  m_title = tourCentredText(uiFont(24, FontWeight::semibold), Qt::white, m_card);
  m_title->setText(text.title);
  m_title->setContentsMargins(24, 0, 24, 0);
  column->addWidget(m_title);
  m_body = tourCentredText(uiFont(14), rgb(0.7, 0.7, 0.7), m_card);
  m_body->setText(text.body);
  m_body->setContentsMargins(24, 0, 24, 0);
  column->addWidget(m_body);
  if (page < 2) {
    // The caps show the state as the application reports it; a click or a hold on them
    // starts and stops what they teach.
    onboarding::KeyDemoServices services = m_services;
    QPointer<WelcomeTourOverlay> self(this);
    services.isRecording = [self] { return self && self->m_recording; };
    services.isContinuousRecording = [self] { return self && self->m_continuous; };
    if (page == 0)
      m_keyDemo = new onboarding::InlineDictationKeys(services, shortcutKeys(m_keys.pushToTalk), m_card);
    else
      m_keyDemo = new onboarding::InlineContinuousKeys(services, kitClock(), shortcutKeys(m_keys.continuous), m_card);
    // Pulled 6 pt closer to the text above.
    column->addSpacing(-6);
    column->addWidget(m_keyDemo, 0, Qt::AlignHCenter);
  }
  m_button->setParent(m_card);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(24, 0, 24, 0);
  buttonRow->addWidget(m_button);
  column->addLayout(buttonRow);
  m_cardLayout->addLayout(column);
  // Shown now, not when the layout would get round to it: the page changes in one step.
  for (QWidget* w : std::initializer_list<QWidget*>{m_preview, m_dots, m_title, m_body, m_keyDemo, m_button})
    if (w) w->show();
}

void WelcomeTourOverlay::refresh() {
  const WelcomeTour& tour = m_controller.tour();
  if (!tour.isShown()) {
    // Fading out, the window underneath takes the pointer again at once.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (!isVisible() || m_fade <= 0) {
      hide();
    } else if (m_fadingIn || !m_fadeAnimation->isRunning()) {
      m_fadingIn = false;
      m_fadeAnimation->start({m_fade, 0, 0.25, Easing::easeInOut});
    }
    return;
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  const TourCard c = tour.card();
  if (c.pageIndex != m_page) buildPage(c.pageIndex);
  m_button->setText(c.isLast ? QStringLiteral("Start using Quorvel") : QStringLiteral("Next"));
  m_button->setEnabled(!tour.nextDisabled());
  m_button->update();
  if (parentWidget()) setGeometry(parentWidget()->rect());
  place();
  if (!isVisible()) {
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
  }
  if (m_fade < 1 && !(m_fadingIn && m_fadeAnimation->isRunning())) {
    m_fadingIn = true;
    m_fadeAnimation->start({m_fade, 1, 0.25, Easing::easeInOut});
  }
}

void WelcomeTourOverlay::place() {
  m_card->setFixedHeight(m_card->layout()->totalHeightForWidth(kTourCardWidth));
  m_card->move((width() - m_card->width()) / 2, std::max(0, (height() - m_card->height()) / 2));
}

bool WelcomeTourOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void WelcomeTourOverlay::resizeEvent(QResizeEvent*) { place(); }

void WelcomeTourOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), black(0.7));
  // The card's shadow: black 55 %, about 40 pt soft, 12 pt down.
  const QRectF card = QRectF(m_card->geometry());
  p.setPen(Qt::NoPen);
  const int steps = 10;
  for (int i = steps; i >= 1; --i) {
    const qreal grow = 40.0 * i / steps;
    p.setBrush(black(0.55 / steps));
    p.drawPath(roundedRect(card.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2).translated(0, 12),
                           kTourCardRadius + grow / 2));
  }
}

void WelcomeTourOverlay::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // The default button: nothing while it waits.
    if (m_button->isEnabled()) m_controller.advance();
    return;
  }
  QWidget::keyPressEvent(e);
}

// The dim layer takes every click and does nothing with it.
void WelcomeTourOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace qv::ui::library
