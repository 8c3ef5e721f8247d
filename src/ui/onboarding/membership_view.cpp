#include "ui/onboarding/membership_view.h"

#include "ui/kit/animation.h"
#include "ui/kit/button_styles.h"
#include "ui/kit/palette.h"
#include "ui/kit/shapes.h"
#include "ui/kit/reduce_motion.h"
#include "ui/onboarding/album_sleeve.h"

#include <QDate>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <QImage>
#include <QRadialGradient>

#include <cmath>

namespace qv::ui::onboarding {

namespace {
constexpr double kSleeveSize = 320;
constexpr double kDiscSize = 280;
constexpr double kDiscOverhang = 70;
}  // namespace

// The record beside the sleeve: grooves, a red label with its title and date, turned by
// the angle the card gives it.
class SleeveDisc : public QWidget {
public:
  explicit SleeveDisc(QWidget* parent) : QWidget(parent) {
    setFixedSize(int(kDiscSize), int(kDiscSize));
    setMouseTracking(true);
  }
  void setAngle(double degrees) {
    m_angle = degrees;
    update();
  }
  void setOpacity(double o) {
    m_opacity = o;
    update();
  }
  QString date;

protected:
  void paintEvent(QPaintEvent*) override {
    if (m_opacity <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QPointF c(width() / 2.0, height() / 2.0);
    const double r = kDiscSize / 2;
    // The light catching the grooves, fixed while the record turns.
    paintVinyl(p, c, r,
               {rgb(0.04, 0.04, 0.045), r * 0.42, r - 3, 3.2, 1, 0, 45, r - 2,
                {{0, 0}, {0.12, 0.08}, {0.25, 0}, {0.62, 0.06}, {0.75, 0}, {1, 0}}});
    p.save();
    p.translate(c);
    p.rotate(m_angle);
    const double label = r * 0.36;
    p.setBrush(rgb(0.45, 0.12, 0.11));
    p.drawEllipse(QPointF(0, 0), label, label);
    p.setPen(white(0.9));
    p.setFont(uiFont(9, FontWeight::semibold));
    p.drawText(QRectF(-label, -label * 0.55, label * 2, label * 0.5), Qt::AlignCenter, QStringLiteral("Early Adopter"));
    p.setPen(white(0.6));
    p.setFont(uiFont(7.5));
    p.drawText(QRectF(-label, label * 0.15, label * 2, label * 0.4), Qt::AlignCenter, date);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(0, 0), 3, 3);
    p.restore();
    p.setPen(QPen(white(0.08), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r - 0.5, r - 0.5);
  }

private:
  double m_angle = 0;
  double m_opacity = 0;
};

// The backdrop behind the card: under reduce motion a still deep-red glow; otherwise slow
// embers, rendered once into an image that turns and drifts (the desktop has no shaders).
class MembershipBackdrop : public QWidget {
public:
  MembershipBackdrop(Clock& clock, QWidget* parent)
      : QWidget(parent), m_clock(clock), m_timer(clock), m_fade(this, [this](double v) {
          m_opacity = v;
          update();
        }) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void reveal(bool animated) {
    if (!ReduceMotion::instance().isOn()) {
      m_startMs = m_clock.monotonicMs();
      m_timer.startRepeating(33, this, [this] { update(); });
    }
    if (animated) m_fade.start({0, 1, 1.0, Easing::easeOut});
    else m_opacity = 1;
    update();
  }
  bool isAnimating() const { return m_timer.isActive(); }
  void stop() { m_timer.stop(); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_opacity <= 0) return;
    p.setOpacity(m_opacity);
    QRadialGradient still(QRectF(rect()).center(), 480);
    still.setColorAt(0, rgb(0.055, 0.012, 0.008));
    still.setColorAt(100.0 / 480.0, rgb(0.055, 0.012, 0.008));
    still.setColorAt(1, Qt::black);
    p.fillRect(rect(), still);
    if (!m_timer.isActive()) return;
    const int side = int(std::ceil(std::hypot(width(), height()) * 0.5));  // rendered at half size
    if (m_embers.isNull() || m_embers.width() != side) m_embers = renderEmbers(side);
    // Seconds since the card appeared, kept small so the motion stays smooth for hours.
    const double t = std::fmod(double(m_clock.monotonicMs() - m_startMs) / 1000.0, 10000.0);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0 + 18 * std::sin(t * 0.21), height() / 2.0 + 12 * std::cos(t * 0.17));
    p.rotate(t * 2.5);
    p.scale(2, 2);
    p.drawImage(QPointF(-side / 2.0, -side / 2.0), m_embers);
  }

private:
  static QImage renderEmbers(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    quint32 state = 0x9e3779b9u;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return double(state >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 9; ++i) {
      const QPointF c(side * (0.2 + 0.6 * next()), side * (0.2 + 0.6 * next()));
      const double r = side * (0.12 + 0.2 * next());
      QRadialGradient ember(c, r);
      ember.setColorAt(0, rgb(0.16, 0.035, 0.02, 0.30 + 0.2 * next()));
      ember.setColorAt(1, rgb(0.16, 0.035, 0.02, 0));
      p.fillRect(image.rect(), ember);
    }
    return image;
  }

  Clock& m_clock;
  ClockTimer m_timer;
  EasedAnimation m_fade;
  double m_opacity = 0;
  std::int64_t m_startMs = 0;
  QImage m_embers;
};

MembershipView::MembershipView(const OnboardingServices& services, Clock& clock, QWidget* parent)
    : OnboardingPage(0.0, parent),
      m_services(services),
      m_clock(clock),
      m_discSlide({1.0, 0.78}, this, [this](double) { layoutCard(); }),
      m_discTurn({0.7, 0.75}, this, [this](double v) { m_disc->setAngle(v); }) {
  setFocusPolicy(Qt::StrongFocus);
  m_backdropView = new MembershipBackdrop(clock, this);
  m_backdropView->setGeometry(rect());
  m_backdropView->lower();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch();
  const QString name = m_services.fullName ? m_services.fullName() : QString();
  m_heading = pageText(membershipGreeting(name), 36, FontWeight::bold, white(1), this);
  layout->addWidget(m_heading);
  layout->addSpacing(12);
  QLabel* subtitleText = pageText(QStringLiteral("You're an early adopter now."), 15, FontWeight::regular, white(0.85), this);
  layout->addWidget(subtitleText);
  layout->addSpacing(46);

  m_cardBlock = new QWidget(this);
  // The disc reaches 70 pt past the 460 pt frame of the pair once revealed: the block is
  // as much wider on both sides, so nothing is cut and the pair stays centred.
  m_cardBlock->setFixedSize(int(kSleeveSize + kDiscSize / 2 + 2 * kDiscOverhang), int(kSleeveSize));
  const float seed = sleeveSeed(m_services.hardwareIdentifier ? m_services.hardwareIdentifier() : QString());
  m_disc = new SleeveDisc(m_cardBlock);
  m_disc->date = sleeveDateText(QDate::currentDate());
  m_disc->installEventFilter(this);
  m_sleeve = new AlbumSleeve(kSleeveSize, seed, m_cardBlock);
  m_sleeve->setIssuedTo(issuedToName(name));
  m_sleeve->setMouseTracking(true);
  m_sleeve->installEventFilter(this);
  layout->addWidget(m_cardBlock, 0, Qt::AlignHCenter);
  layout->addSpacing(52);

  m_continue = new QVButton(QStringLiteral("Continue"), QVButtonVariant::primary, QVButtonSize::regular, this);
  m_continue->setFixedWidth(310);
  layout->addWidget(m_continue, 0, Qt::AlignHCenter);
  layout->addSpacing(18);
  m_caption = pageText(QStringLiteral("Press ⏎ to open your library"), 11, FontWeight::regular, rgb(0.3, 0.3, 0.3), this);
  layout->addWidget(m_caption);
  layout->addStretch();
  connect(m_continue, &QAbstractButton::clicked, this, [this] { Q_EMIT continueRequested(); });

  m_reveal[heading] = std::make_unique<FadeIn>(m_heading, SpringParameters{0.6, 0.78}, 8);
  m_reveal[subtitle] = std::make_unique<FadeIn>(subtitleText, SpringParameters{0.55, 0.82});
  m_reveal[card] = std::make_unique<FadeIn>(m_cardBlock, SpringParameters{0.7, 0.78}, 0, 0.88);
  m_reveal[disc] = nullptr;  // the disc fades with its own slide
  m_reveal[button] = std::make_unique<FadeIn>(m_continue, SpringParameters{0.55, 0.82}, 6);
  m_reveal[caption] = std::make_unique<FadeIn>(m_caption, SpringParameters{0.45, 1.0});
  layoutCard();
}

MembershipView::~MembershipView() = default;

QString MembershipView::greeting() const { return m_heading->text(); }
QAbstractButton* MembershipView::continueButton() const { return m_continue; }
bool MembershipView::isRevealed(int flag) const { return flag >= 0 && flag < 6 && m_revealed[flag]; }
double MembershipView::discOffset() const { return m_discSlide.value() * kSleeveSize / 2; }
double MembershipView::discAngle() const { return m_discTurn.value(); }

void MembershipView::pageStarted() {
  setFocus();
  const bool reduce = ReduceMotion::instance().isOn();
  m_backdrop = true;
  m_backdropView->reveal(!reduce);
  for (const RevealStep& step : membershipReveal(reduce)) {
    if (step.flag < 0) continue;  // the haptic taps: the desktop has none
    if (reduce) {
      reveal(step.flag, false);
      continue;
    }
    m_clock.schedule(step.delayMs, this, [this, flag = step.flag] { reveal(flag, true); });
  }
}

void MembershipView::reveal(int flag, bool animated) {
  if (flag < 0 || flag >= 6) return;
  m_revealed[flag] = true;
  if (flag == disc) {
    if (animated) {
      m_discSlide.setTarget(1);
      m_discTurn.setTarget(m_discHovered ? 20 : 5);
    } else {
      m_discSlide.jumpTo(1);
      m_discTurn.jumpTo(m_discHovered ? 20 : 5);
      m_disc->setAngle(m_discTurn.value());
    }
    layoutCard();
    return;
  }
  if (m_reveal[flag]) m_reveal[flag]->setShown(true, animated);
}

void MembershipView::layoutCard() {
  // Centred behind the sleeve until revealed, then half a sleeve to the right.
  const double blockCentre = m_cardBlock->width() / 2.0;
  const double sleeveLeft = blockCentre - kSleeveSize / 2;
  m_sleeve->move(int(sleeveLeft), 0);
  const double offset = discOffset();
  m_disc->move(int(blockCentre - kDiscSize / 2 + offset), int((kSleeveSize - kDiscSize) / 2));
  m_disc->setOpacity(std::clamp(m_discSlide.value(), 0.0, 1.0));
  m_sleeve->raise();
}

void MembershipView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    Q_EMIT continueRequested();
    return;
  }
  OnboardingPage::keyPressEvent(event);
}

bool MembershipView::eventFilter(QObject* watched, QEvent* event) {
  const bool reduce = ReduceMotion::instance().isOn();
  if (watched == m_sleeve) {
    if (event->type() == QEvent::MouseMove && !reduce) {
      const auto* e = static_cast<QMouseEvent*>(event);
      m_sleeve->setPointer(normalisedPointer(e->position(), kSleeveSize), true);
    } else if (event->type() == QEvent::Leave) {
      m_sleeve->setPointer({0.5, 0.5}, false);
    }
  } else if (watched == m_disc) {
    if (event->type() == QEvent::MouseMove && !reduce && !m_discHovered) {
      m_discHovered = true;
      if (m_revealed[disc]) m_discTurn.setTarget(20);
    } else if (event->type() == QEvent::Leave) {
      m_discHovered = false;
      if (m_revealed[disc]) m_discTurn.setTarget(5);
    }
  }
  return OnboardingPage::eventFilter(watched, event);
}

void MembershipView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void MembershipView::pageStopped() { m_backdropView->stop(); }

bool MembershipView::backdropAnimating() const { return m_backdropView->isAnimating(); }

}  // namespace qv::ui::onboarding
