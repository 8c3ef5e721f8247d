#include "ui/notch/notch_button.h"

#include <QPainter>

namespace qv::ui {

NotchButton::NotchButton(Painter paint, QWidget* parent) : QAbstractButton(parent), m_paint(std::move(paint)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void NotchButton::setHovered(bool on) {
  if (on == m_hovered) return;
  m_hovered = on;
  update();
}

void NotchButton::setPaintOpacity(double o) {
  if (o == m_opacity) return;
  m_opacity = o;
  update();
}

void NotchButton::enterEvent(QEnterEvent*) { setHovered(true); }
void NotchButton::leaveEvent(QEvent*) { setHovered(false); }
void NotchButton::hideEvent(QHideEvent*) { setHovered(false); }

void NotchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setOpacity(m_opacity);
  if (m_paint) m_paint(p, QRectF(rect()), m_hovered);
}

}  // namespace qv::ui
