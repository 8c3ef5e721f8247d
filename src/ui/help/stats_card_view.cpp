#include "ui/help/stats_card_view.h"

#include "platform/clock.h"
#include "ui/kit/animation.h"
#include "ui/kit/fonts.h"
#include "ui/kit/palette.h"
#include "ui/kit/shapes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace qv::ui::help {

namespace {

QColor cardBackground() { return rgb(0.075, 0.075, 0.085); }
QColor cream(double opacity = 1) { return rgb(0.929, 0.902, 0.839, opacity); }
QColor creamMuted() { return cream(0.58); }
QColor discLabel() { return rgb(0.45, 0.12, 0.11); }
const QChar kStickerThinSpace(0x2009);

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double lerp(double a, double b, double t) { return a + (b - a) * t; }

QFont heroFont() {
  QFont f = uiFont(42, FontWeight::bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  return f;
}
QFont labelFont() { return uiFont(13); }
QFont rowValueFont() { return uiFont(14, FontWeight::bold); }
QFont rowLabelFont() { return uiFont(14); }

// The sticker's blocks, unscaled; its height follows the fonts.
struct StickerLayout {
  double headerTop, heroTop, captionTop, heroBottom, rowsTop, rowHeight, height;
};
StickerLayout stickerLayout() {
  const QFontMetricsF label(labelFont());
  const QFontMetricsF hero(heroFont());
  const QFontMetricsF row(rowValueFont());
  StickerLayout l{};
  l.headerTop = 24;
  l.heroTop = l.headerTop + label.height() + 6;
  l.captionTop = l.heroTop + hero.height() + 6;
  l.heroBottom = l.captionTop + label.height() + 28;
  l.rowsTop = l.heroBottom;
  l.rowHeight = row.height();
  l.height = l.rowsTop + 5 * l.rowHeight + 4 * 12 + 22;
  return l;
}

// A soft shadow: nested rounded rectangles, faint at the edge, stronger inside.
void paintShadow(QPainter& p, const QRectF& r, double radius, double blur, QPointF offset, double opacity) {
  const int steps = 10;
  p.save();
  p.setPen(Qt::NoPen);
  for (int i = steps; i >= 1; --i) {
    const double grow = blur * i / steps;
    p.setBrush(black(opacity / steps));
    p.drawPath(roundedRect(r.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2));
  }
  p.restore();
}

}  // namespace

StatsCardView::StatsCardView(Clock& clock, StatsCardSource source, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_source(std::move(source)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(520, 420);
  const auto redraw = [this](double) { update(); };
  m_backdrop = std::make_unique<EasedAnimation>(this, redraw, &m_clock);
  m_header = std::make_unique<EasedAnimation>(this, redraw, &m_clock);
}

StatsCardView::~StatsCardView() = default;

void StatsCardView::at(std::int64_t delayMs, std::function<void()> step) {
  // Bound to the page: gone before then, the step does nothing.
  m_clock.schedule(delayMs, this, std::move(step));
}

void StatsCardView::animateTo(std::unique_ptr<SpringAnimator>& animator, double response, double damping,
                              double target) {
  const double from = animator ? animator->value() : 0;
  animator = std::make_unique<SpringAnimator>(SpringParameters{response, damping}, this, [this](double) { update(); },
                                              &m_clock);
  animator->jumpTo(from);
  animator->setTarget(target);
  update();
}

double StatsCardView::value(const std::unique_ptr<SpringAnimator>& a) const { return a ? a->value() : 0; }

void StatsCardView::runRevealSequence() {
  m_backdropRevealed = true;
  m_backdrop->start({0, 1, 1.0, Easing::easeOut});
  at(reveal::card, [this] {
    m_cardRevealed = true;
    animateTo(m_card, 0.7, 0.78, 1);
  });
  at(reveal::disc, [this] {
    m_discRevealed = true;
    animateTo(m_disc, 1.0, 0.78, 1);
  });
  at(reveal::sticker, [this] {
    m_stickerShown = true;
    animateTo(m_pop, 0.42, 0.68, 1);
  });
  at(reveal::header, [this] {
    m_headerRevealed = true;
    m_header->start({0, 1, 0.35, Easing::easeOut});
  });
  at(reveal::hero, [this] {
    m_heroRevealed = true;
    animateTo(m_hero, 0.48, 0.78, 1);
  });
  for (int n = 0; n < 5; ++n)
    at(reveal::row(n), [this, n] {
      m_rowReveals[std::size_t(n)] = true;
      animateTo(m_rows[std::size_t(n)], 0.42, 0.82, 1);
    });
}

void StatsCardView::toggleExpanded() {
  if (m_expanded) {
    m_expanded = false;
    animateTo(m_expand, 0.52, 0.92, 0);
    return;
  }
  m_expanded = true;
  m_hovered = false;
  animateTo(m_expand, 0.72, 0.76, 1);
  animateTo(m_hover, 0.55, 0.82, 0);
  // The desktop has no haptics: nothing to play.
}

void StatsCardView::handleStickerHover(bool active) {
  if (!active) {
    if (!m_hovered) return;
    m_hovered = false;
    animateTo(m_hover, 0.55, 0.82, 0);
  } else if (!m_hovered) {
    m_hovered = true;
    animateTo(m_hover, 0.32, 0.78, 1);
  }
}

double StatsCardView::stickerHeight() const { return stickerLayout().height; }

double StatsCardView::stickerScaleNow() const {
  const double corner = lerp(kCollapsedScale, kCollapsedScale * kHoverScaleMultiplier, value(m_hover));
  return lerp(corner, 1.0, value(m_expand));
}

QPointF StatsCardView::stickerCenterNow() const {
  const double corner = lerp(kCollapsedScale, kCollapsedScale * kHoverScaleMultiplier, value(m_hover));
  const double h = stickerHeight();
  const QPointF cornerCenter(kStickerWidth * corner / 2 + kCornerInset, height() - kCornerInset - h * corner / 2);
  const QPointF middle(width() / 2.0, height() / 2.0);
  const double t = value(m_expand);
  return {lerp(cornerCenter.x(), middle.x(), t), lerp(cornerCenter.y(), middle.y(), t)};
}

QRectF StatsCardView::stickerRect() const {
  const double s = stickerScaleNow();
  const QPointF c = stickerCenterNow();
  return {c.x() - kStickerWidth * s / 2, c.y() - stickerHeight() * s / 2, kStickerWidth * s, stickerHeight() * s};
}

void StatsCardView::showEvent(QShowEvent*) { runRevealSequence(); }

void StatsCardView::resizeEvent(QResizeEvent*) { m_backdropArt = QImage(); }

void StatsCardView::mouseMoveEvent(QMouseEvent* event) {
  if (m_expanded) return;
  handleStickerHover(m_stickerShown && stickerRect().contains(event->position()));
}

void StatsCardView::leaveEvent(QEvent*) { handleStickerHover(false); }

void StatsCardView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (m_stickerShown && stickerRect().contains(event->position())) toggleExpanded();
  else if (m_expanded) toggleExpanded();  // the dimmed area collapses
}

// ---- Artwork, rendered once per size into images

const QImage& StatsCardView::sleeveImage(double size) {
  if (!m_sleeve.isNull() && m_sleeveSize == size) return m_sleeve;
  m_sleeveSize = size;
  const qreal dpr = devicePixelRatioF() > 0 ? std::max<qreal>(devicePixelRatioF(), 2.0) : 2.0;
  m_sleeve = QImage(QSize(int(size * dpr), int(size * dpr)), QImage::Format_ARGB32_Premultiplied);
  m_sleeve.setDevicePixelRatio(dpr);
  m_sleeve.fill(Qt::transparent);
  QPainter p(&m_sleeve);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0, 0, size, size);
  // The seed turns the sleeve's colours, so each machine's sleeve is its own.
  const double hue = std::fmod(m_source.seed * 3.6, 360.0) / 360.0;
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor::fromHsvF(float(hue), 0.55f, 0.42f));
  g.setColorAt(1, QColor::fromHsvF(float(std::fmod(hue + 0.12, 1.0)), 0.65f, 0.16f));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawPath(roundedRect(r, 6));
  // Print on the sleeve: faint rings, the machine's name and the date.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 6; ++i) {
    p.setPen(QPen(white(0.05 + 0.01 * i), 1));
    const double d = size * (0.3 + 0.1 * i);
    p.drawEllipse(QPointF(size * 0.72, size * 0.28), d / 2, d / 2);
  }
  p.setPen(cream());
  QFont name = displayFont(size * 0.13);
  p.setFont(name);
  const QString machine = m_source.machineName.isEmpty() ? QStringLiteral("Computer") : m_source.machineName;
  const QRectF nameRect(size * 0.07, size * 0.58, size * 0.86, size * 0.2);
  p.drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom,
             QFontMetricsF(name).elidedText(machine.toUpper(), Qt::ElideRight, nameRect.width()));
  p.setFont(uiFont(size * 0.035, FontWeight::semibold));
  p.setPen(cream(0.7));
  p.drawText(QRectF(size * 0.07, size * 0.8, size * 0.86, size * 0.1), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("QUORVEL  ·  ") + sleeveDateText().toUpper());
  p.setPen(QPen(white(0.12), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6));
  return m_sleeve;
}

const QImage& StatsCardView::discImage(double size) {
  if (!m_discArt.isNull() && m_discSize == size) return m_discArt;
  m_discSize = size;
  const qreal dpr = 2.0;
  m_discArt = QImage(QSize(int(size * dpr), int(size * dpr)), QImage::Format_ARGB32_Premultiplied);
  m_discArt.setDevicePixelRatio(dpr);
  m_discArt.fill(Qt::transparent);
  QPainter p(&m_discArt);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(size / 2, size / 2);
  const double r = size / 2;
  // A sheen across the grooves.
  paintVinyl(p, c, r,
             {rgb(0.05, 0.05, 0.055), r * 0.42, r * 0.97, 2.2, 0.7, double(m_source.seed), 30, r * 0.97,
              {{0, 0}, {0.1, 0.10}, {0.2, 0}, {0.5, 0}, {0.6, 0.08}, {0.7, 0}, {1, 0}}});
  // The label.
  const double lr = r * 0.36;
  p.setBrush(discLabel());
  p.drawEllipse(c, lr, lr);
  p.setPen(Qt::white);
  p.setFont(uiFont(std::max(7.0, size * 0.04), FontWeight::bold));
  p.drawText(QRectF(c.x() - lr, c.y() - lr * 0.55, lr * 2, lr * 0.5), Qt::AlignCenter, QStringLiteral("Early Adopter"));
  p.setFont(uiFont(std::max(6.0, size * 0.028)));
  p.setPen(white(0.75));
  p.drawText(QRectF(c.x() - lr, c.y() + lr * 0.2, lr * 2, lr * 0.4), Qt::AlignCenter, sleeveDateText());
  p.setBrush(rgb(0.02, 0.02, 0.02));
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, size * 0.012, size * 0.012);
  return m_discArt;
}

void StatsCardView::paintSticker(QPainter& p, const StatsInputs& in) const {
  const StickerLayout l = stickerLayout();
  const QRectF body(0, 0, kStickerWidth, l.height);
  paintShadow(p, body, 20, 40, {0, 22}, 0.6);
  paintShadow(p, body, 20, 12, {0, 6}, 0.35);
  p.setPen(Qt::NoPen);
  p.setBrush(cardBackground());
  p.drawPath(roundedRect(body, 20));
  QLinearGradient edge(body.topLeft(), body.bottomRight());
  edge.setColorAt(0, white(0.15));
  edge.setColorAt(1, white(0.03));
  strokeInside(p, body, 20, 0.8, edge);

  const double inset = 18;
  const double textWidth = kStickerWidth - 2 * inset;
  p.setFont(labelFont());
  const double base = p.opacity();  // the sticker's own fade
  p.setOpacity(base * m_header->value());
  p.setPen(creamMuted());
  p.drawText(QRectF(inset, l.headerTop, textWidth, QFontMetricsF(labelFont()).height()), Qt::AlignLeft | Qt::AlignTop,
             QStringLiteral("you saved"));

  const double hero = clamp01(value(m_hero));
  p.setOpacity(base * hero);
  const double drop = 4 * (1 - hero);
  QFont big = heroFont();
  const QString figure = timeSavedText(in);
  // One line, shrinking to 0.85 of its size at most before it is cut.
  const double natural = QFontMetricsF(big).horizontalAdvance(figure);
  if (natural > textWidth) big.setPointSizeF(big.pointSizeF() * std::max(0.85, textWidth / natural));
  p.setFont(big);
  p.setPen(cream());
  p.drawText(QRectF(inset, l.heroTop + drop, textWidth, QFontMetricsF(heroFont()).height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(big).elidedText(figure, Qt::ElideRight, textWidth));
  p.setFont(labelFont());
  p.setPen(creamMuted());
  p.drawText(QRectF(inset, l.captionTop + drop, textWidth, QFontMetricsF(labelFont()).height()), Qt::AlignLeft | Qt::AlignTop,
             QStringLiteral("by talking instead of typing"));

  const auto rows = statsRows(in);
  for (int n = 0; n < 5; ++n) {
    const double t = clamp01(value(m_rows[std::size_t(n)]));
    p.setOpacity(base * t);
    const double y = l.rowsTop + n * (l.rowHeight + 12);
    const double x = inset - 4 * (1 - t);
    const QString value = rows[std::size_t(n)].value;
    p.setFont(rowValueFont());
    p.setPen(cream());
    p.drawText(QRectF(x, y, textWidth, l.rowHeight), Qt::AlignLeft | Qt::AlignVCenter, value);
    const double valueWidth = QFontMetricsF(rowValueFont()).horizontalAdvance(value + kStickerThinSpace);
    p.setFont(rowLabelFont());
    p.setPen(creamMuted());
    const double rest = std::max(0.0, textWidth - valueWidth);
    p.drawText(QRectF(x + valueWidth, y, rest, l.rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(rowLabelFont()).elidedText(rows[std::size_t(n)].label, Qt::ElideRight, rest));
  }
  p.setOpacity(base);
}

void StatsCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(rect(), Qt::black);

  // 1. The backdrop.
  if (m_backdropArt.size() != size() * 2) {
    m_backdropArt = QImage(size() * 2, QImage::Format_ARGB32_Premultiplied);
    m_backdropArt.setDevicePixelRatio(2);
    QPainter b(&m_backdropArt);
    QRadialGradient g(QPointF(width() * 0.5, height() * 0.42), std::max(width(), height()) * 0.7);
    g.setColorAt(0, rgb(0.16, 0.11, 0.12));
    g.setColorAt(0.55, rgb(0.06, 0.05, 0.07));
    g.setColorAt(1, Qt::black);
    b.fillRect(QRectF(0, 0, width(), height()), g);
  }
  p.setOpacity(m_backdrop->value());
  p.drawImage(QRectF(0, 0, width(), height()), m_backdropArt);
  p.setOpacity(1);

  // 2. Sleeve and disc, centred; the disc behind, sliding out to the right.
  const SceneSizes s = sizes();
  const QPointF centre(width() / 2.0, height() / 2.0);
  const double disc = value(m_disc);
  if (disc > 0.001) {
    p.save();
    p.setOpacity(clamp01(disc));
    p.translate(centre.x() + s.sleeve * 0.5 * disc, centre.y());
    p.rotate(5 * disc);
    p.drawImage(QRectF(-s.disc / 2, -s.disc / 2, s.disc, s.disc), discImage(s.disc));
    p.restore();
  }
  const double card = value(m_card);
  if (card > 0.001) {
    p.save();
    p.setOpacity(clamp01(card));
    p.translate(centre);
    p.scale(0.92 + 0.08 * card, 0.92 + 0.08 * card);
    paintShadow(p, QRectF(-s.sleeve / 2, -s.sleeve / 2, s.sleeve, s.sleeve), 6, 30, {0, 14}, 0.5);
    p.drawImage(QRectF(-s.sleeve / 2, -s.sleeve / 2, s.sleeve, s.sleeve), sleeveImage(s.sleeve));
    p.restore();
  }

  // 3. The dimming layer.
  const double dim = clamp01(value(m_expand));
  if (dim > 0.001) p.fillRect(rect(), black(0.88 * dim));

  // 4. The sticker.
  const double pop = value(m_pop);
  if (m_stickerShown && pop > 0.001) {
    const StatsInputs in = inputs();
    const double scale = stickerScaleNow() * (1.15 - 0.15 * pop);
    const QPointF c = stickerCenterNow();
    p.save();
    p.setOpacity(clamp01(pop));
    p.translate(c);
    p.scale(scale, scale);
    p.translate(-kStickerWidth / 2, -stickerHeight() / 2);
    paintSticker(p, in);
    p.restore();
  }
}

}  // namespace qv::ui::help
