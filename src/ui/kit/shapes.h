#pragma once
// Views that only draw: a symbol in a fixed frame, a filled dot, and a rounded surface
// that holds a layout (a card, a chip, a hairline). None takes the pointer. And the black
// disc of a record, which several views draw under their own label.

#include <QBrush>
#include <QColor>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QPainter;

namespace qv::ui {

// A symbol `size` pt square, centred in a fixed `frame`; its object name is the symbol.
class SymbolView : public QWidget {
public:
  SymbolView(const QString& name, qreal size, const QColor& color, QSize frame, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QString m_name;
  qreal m_size;
  QColor m_color;
};

// A filled circle `diameter` pt wide.
class Dot : public QWidget {
public:
  Dot(qreal diameter, const QColor& color, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QColor m_color;
};

// A rounded fill with an optional inner border (a brush, or the card's gradient),
// holding a layout.
class Surface : public QWidget {
public:
  Surface(qreal radius, QColor fill, QBrush border = Qt::NoBrush, bool gradientBorder = false,
          QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  qreal m_radius;
  QColor m_fill;
  QBrush m_border;
  bool m_gradient;
};

// A record's disc of radius r at c: a `base` fill, grooves from `grooveFrom` up to
// `grooveTo` every `grooveStep` whose brightness wavers with sin(g * waver + phase), and a
// conical sheen of `sheenRadius` from `sheenAngle` degrees with its (position, white
// alpha) stops. Leaves the pen and brush cleared.
struct VinylLook {
  QColor base;
  double grooveFrom = 0;
  double grooveTo = 0;
  double grooveStep = 3;
  double waver = 1;
  double phase = 0;
  double sheenAngle = 0;
  double sheenRadius = 0;
  std::vector<std::pair<double, double>> sheenStops;
};
void paintVinyl(QPainter& p, QPointF c, double r, const VinylLook& look);

}  // namespace qv::ui
