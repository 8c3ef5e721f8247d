#include "ui/kit/shapes.h"

#include "ui/kit/palette.h"
#include "ui/kit/symbols.h"

#include <QConicalGradient>
#include <QPainter>

#include <cmath>

namespace qv::ui {

SymbolView::SymbolView(const QString& name, qreal size, const QColor& color, QSize frame, QWidget* parent)
    : QWidget(parent), m_name(name), m_size(size), m_color(color) {
  setFixedSize(frame);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(name);
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect().center().x() + 0.5 - m_size / 2, rect().center().y() + 0.5 - m_size / 2, m_size, m_size);
  paintSymbol(p, m_name, r, m_color);
}

Dot::Dot(qreal diameter, const QColor& color, QWidget* parent) : QWidget(parent), m_color(color) {
  setFixedSize(qCeil(diameter), qCeil(diameter));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_color);
  p.drawEllipse(rect());
}

Surface::Surface(qreal radius, QColor fill, QBrush border, bool gradientBorder, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_border(border), m_gradient(gradientBorder) {}

void Surface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  if (m_fill.alpha() > 0) p.fillPath(roundedRect(r, m_radius), m_fill);
  if (m_gradient)
    strokeInside(p, r, m_radius, 0.5, QBrush(QVPalette::cardBorder(r)));
  else if (m_border.style() != Qt::NoBrush)
    strokeInside(p, r, m_radius, 0.5, m_border);
}

void paintVinyl(QPainter& p, QPointF c, double r, const VinylLook& look) {
  p.setPen(Qt::NoPen);
  p.setBrush(look.base);
  p.drawEllipse(c, r, r);
  p.setBrush(Qt::NoBrush);
  for (double g = look.grooveFrom; g < look.grooveTo; g += look.grooveStep) {
    p.setPen(QPen(white(0.035 + 0.02 * std::sin(g * look.waver + look.phase)), 0.6));
    p.drawEllipse(c, g, g);
  }
  QConicalGradient sheen(c, look.sheenAngle);
  for (const auto& [at, alpha] : look.sheenStops) sheen.setColorAt(at, white(alpha));
  p.setPen(Qt::NoPen);
  p.setBrush(sheen);
  p.drawEllipse(c, look.sheenRadius, look.sheenRadius);
}

}  // namespace qv::ui
