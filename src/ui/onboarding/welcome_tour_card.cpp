#include "ui/onboarding/welcome_tour_card.h"

#include "ui/kit/palette.h"
#include "ui/onboarding/onboarding_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPainter>
#include <QRadialGradient>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdio>

namespace qv::ui::onboarding {

WelcomeTourCard::WelcomeTourCard(WelcomeTourCardStyle style, QWidget* parent) : QWidget(parent), m_style(style) {
  setFixedHeight(int(m_style.containerHeight));
  setMinimumWidth(2 * int(m_style.innerHorizontalInset) + 2);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRectF WelcomeTourCard::innerPanelRect() const {
  return QRectF(rect()).adjusted(m_style.innerHorizontalInset, m_style.innerVerticalInset,
                                 -m_style.innerHorizontalInset, -m_style.innerVerticalInset);
}

QRect WelcomeTourCard::contentRect() const { return m_style.fullBleed ? rect() : innerPanelRect().toAlignedRect(); }

void WelcomeTourCard::setContent(QWidget* content) {
  if (m_content) m_content->deleteLater();
  m_content = content;
  if (!content) return;
  content->setParent(this);
  content->setGeometry(contentRect());
  content->show();
}

void WelcomeTourCard::resizeEvent(QResizeEvent*) {
  if (m_content) m_content->setGeometry(contentRect());
}

void WelcomeTourCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const QPainterPath outer = roundedRect(r, m_style.outerCornerRadius);
  p.setClipPath(outer);
  // Background: a dim glow from the middle.
  QRadialGradient bg(r.center(), 260);
  bg.setColorAt(0, grey(0.055));
  bg.setColorAt(30.0 / 260.0, grey(0.055));
  bg.setColorAt(1, Qt::black);
  p.fillPath(outer, bg);
  // Wash: white at 2 %, added.
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.fillPath(outer, white(0.02));
  p.restore();
  // Halo: a soft white glow reaching 6 pt past the inner panel, drawn as rings fading out.
  const QRectF inner = innerPanelRect();
  const QRectF halo = inner.adjusted(-6, -6, 6, 6);
  for (int i = 0; i < 8; ++i) {
    const double spread = i * 3.5;
    p.fillPath(roundedRect(halo.adjusted(-spread, -spread, spread, spread), m_style.haloCornerRadius + spread),
               white(0.05 / 8.0 * (1.0 - i / 8.0) * 2.0));
  }
  // Inner panel with its shadow.
  for (int i = 1; i <= 4; ++i) {
    const double spread = i * 4.5;
    p.fillPath(roundedRect(inner.adjusted(-spread / 2, -spread / 2 + 6, spread / 2, spread / 2 + 6),
                           m_style.innerCornerRadius + spread / 2),
               black(0.5 / 6));
  }
  QLinearGradient fill(inner.topLeft(), inner.bottomLeft());
  fill.setColorAt(0, rgb(0.10, 0.10, 0.11));
  fill.setColorAt(1, rgb(0.078, 0.078, 0.086));
  p.fillPath(roundedRect(inner, m_style.innerCornerRadius), fill);
  QLinearGradient border(inner.topLeft(), inner.bottomLeft());
  border.setColorAt(0, white(0.12));
  border.setColorAt(1, white(0.04));
  strokeInside(p, inner, m_style.innerCornerRadius, 0.5, border);
}

QStringList LoopingVideoPlayer::videoFolders() {
  QStringList folders;
  const QString env = qEnvironmentVariable("QV_VIDEO_DIR");
  if (!env.isEmpty()) folders << env;
  const QDir app(QCoreApplication::applicationDirPath());
  folders << app.filePath(QStringLiteral("../share/quorvel/videos")) << app.filePath(QStringLiteral("videos"));
  return folders;
}

LoopingVideoPlayer::LoopingVideoPlayer(const QString& resource, const QString& ext, QWidget* parent)
    : QWidget(parent), m_resource(resource) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const QString file = resource + QLatin1Char('.') + ext;
  QString path;
  for (const QString& folder : videoFolders()) {
    const QFileInfo candidate(QDir(folder).filePath(file));
    if (candidate.isFile()) {
      path = candidate.absoluteFilePath();
      break;
    }
  }
  if (path.isEmpty()) {
    std::fprintf(stdout, "Quorvel: LoopingVideoPlayer could not find '%s' in main bundle\n", qPrintable(file));
    std::fflush(stdout);
    return;
  }
  // No audio output is attached, so the clip plays silent whatever its tracks.
  m_player = new QMediaPlayer(this);
  m_sink = new QVideoSink(this);
  m_player->setVideoSink(m_sink);
  m_player->setLoops(QMediaPlayer::Infinite);
  connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    m_frame = frame.toImage();
    update();
  });
  m_player->setSource(QUrl::fromLocalFile(path));
  m_player->play();
}

LoopingVideoPlayer::~LoopingVideoPlayer() {
  if (!m_player) return;
  // Stopping hands the sink one last (empty) frame, and so may deleting the player: both
  // must happen while this view is whole, not later among its children.
  m_sink->disconnect(this);
  m_player->stop();
  delete m_player;
  delete m_sink;
}

void LoopingVideoPlayer::paintEvent(QPaintEvent*) {
  if (m_frame.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fill and crop: the frame covers the view, cut at the sides or at top and bottom.
  const QSizeF frame = m_frame.size();
  const double scale = std::max(width() / frame.width(), height() / frame.height());
  const QSizeF drawn = frame * scale;
  p.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), m_frame);
}

DictationPreviewCard::DictationPreviewCard(QWidget* parent) : WelcomeTourCard({}, parent) {
  setContent(new LoopingVideoPlayer(QStringLiteral("onboarding-dictation"), QStringLiteral("mp4")));
}

ContinuousPreviewCard::ContinuousPreviewCard(QWidget* parent) : WelcomeTourCard({}, parent) {
  setContent(new LoopingVideoPlayer(QStringLiteral("onboarding-continuous"), QStringLiteral("mp4")));
}

MenuBarPreviewCard::MenuBarPreviewCard(QWidget* parent) : WelcomeTourCard({}, parent) {
  setContent(new LoopingVideoPlayer(QStringLiteral("onboarding-menubar"), QStringLiteral("mp4")));
}

}  // namespace qv::ui::onboarding
