#include "clip_scenes.h"

#include "clip_timeline.h"

#include "platform/fake/manual_clock.h"
#include "ui/kit/fonts.h"
#include "ui/kit/kit_clock.h"
#include "ui/kit/palette.h"
#include "ui/kit/screenshot.h"
#include "ui/kit/tokens.h"
#include "ui/menubar/menubar_icon.h"
#include "ui/menubar/menubar_styling.h"
#include "ui/menubar/menubar_view.h"
#include "ui/notch/notch_island.h"
#include "ui/notch/notch_scale.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <cstring>
#include <memory>

namespace qv::tourclips {

using namespace qv::ui;

namespace {

// The scene in points; frames are drawn at twice that.
constexpr qreal kWidth = kFrameWidth / 2.0;
constexpr qreal kHeight = kFrameHeight / 2.0;
constexpr qreal kDpr = 2.0;

double frameSeconds(int frame) { return double(frame) / kFramesPerSecond; }

// The kit's clock and a 1512-point screen (the notch at scale 1) while a clip renders.
class SceneClock {
public:
  explicit SceneClock(const QDateTime& start = QDateTime(QDate(2026, 3, 12), QTime(9, 41), Qt::LocalTime))
      : clock(start) {
    setKitClock(&clock);
    setNotchScreenProvider([] { return std::optional<NotchScreen>(NotchScreen{QRectF(0, 0, 1512, 982), {}, {}}); });
  }
  ~SceneClock() {
    setNotchScreenProvider({});
    setKitClock(nullptr);
  }
  SceneClock(const SceneClock&) = delete;
  SceneClock& operator=(const SceneClock&) = delete;
  // Moves to `ms` in 10 ms steps, as the views' frame timers would see it.
  void advanceTo(std::int64_t ms) {
    while (clock.monotonicMs() < ms) clock.advance(std::min<std::int64_t>(10, ms - clock.monotonicMs()));
  }
  ManualClock clock;
};

// Opaque frames: RGB32 is the B, G, R, 255 bytes the encoder takes as they are.
QImage newFrame() {
  QImage frame(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
  frame.setDevicePixelRatio(kDpr);
  frame.fill(Qt::black);
  return frame;
}

// What stays still in a scene, painted once: each frame starts as a copy of it.
template <typename Paint>
QImage stillLayer(Paint paint) {
  QImage layer = newFrame();
  QPainter p(&layer);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paint(p);
  return layer;
}

// Starts `frame` from `still` without a new allocation.
void copyStill(QImage& frame, const QImage& still) {
  std::memcpy(frame.bits(), still.constBits(), std::size_t(still.sizeInBytes()));
}

// A plain dark wallpaper with two faint washes of colour.
void paintDesktop(QPainter& p) {
  const QRectF r(0, 0, kWidth, kHeight);
  QLinearGradient base(r.topLeft(), r.bottomRight());
  base.setColorAt(0, rgb(0.075, 0.08, 0.105));
  base.setColorAt(1, rgb(0.035, 0.035, 0.05));
  p.fillRect(r, base);
  QRadialGradient blue(QPointF(kWidth * 0.2, kHeight * 0.85), 260);
  blue.setColorAt(0, rgb(0.16, 0.24, 0.45, 0.35));
  blue.setColorAt(1, rgb(0.16, 0.24, 0.45, 0));
  p.fillRect(r, blue);
  QRadialGradient violet(QPointF(kWidth * 0.85, kHeight * 0.15), 240);
  violet.setColorAt(0, rgb(0.35, 0.2, 0.45, 0.22));
  violet.setColorAt(1, rgb(0.35, 0.2, 0.45, 0));
  p.fillRect(r, violet);
}

// A window with a soft shadow and a title bar; returns the area under the title bar.
QRectF paintWindow(QPainter& p, const QRectF& r, const QString& title) {
  constexpr qreal radius = 10;
  constexpr qreal bar = 26;
  for (int i = 1; i <= 5; ++i) {
    const qreal spread = i * 3.0;
    p.fillPath(roundedRect(r.adjusted(-spread, -spread + 4, spread, spread + 4), radius + spread), black(0.07));
  }
  const QPainterPath shape = roundedRect(r, radius);
  p.fillPath(shape, rgb(0.115, 0.115, 0.13));
  p.save();
  p.setClipPath(shape);
  p.fillRect(QRectF(r.left(), r.top(), r.width(), bar), rgb(0.15, 0.15, 0.17));
  p.fillRect(QRectF(r.left(), r.top() + bar - 0.5, r.width(), 0.5), white(0.06));
  p.restore();
  p.setFont(uiFont(type_scale::subheadline, FontWeight::semibold));
  p.setPen(white(0.62));
  p.drawText(QRectF(r.left(), r.top(), r.width(), bar), Qt::AlignCenter, title);
  // Minimise, maximise and close, as small round buttons at the trailing end.
  for (int i = 0; i < 3; ++i) {
    const QPointF c(r.right() - 14 - i * 17, r.top() + bar / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(white(i == 0 ? 0.14 : 0.09));
    p.drawEllipse(c, 5, 5);
  }
  strokeInside(p, r, radius, 0.5, white(0.1));
  return r.adjusted(0, bar, 0, 0);
}

void paintPointer(QPainter& p, const QPointF& tip) {
  QPainterPath arrow;
  arrow.moveTo(0, 0);
  arrow.lineTo(0, 15);
  arrow.lineTo(3.6, 11.6);
  arrow.lineTo(6.2, 17.2);
  arrow.lineTo(8.6, 16.1);
  arrow.lineTo(6.0, 10.6);
  arrow.lineTo(10.8, 10.6);
  arrow.closeSubpath();
  p.save();
  p.translate(tip);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(arrow.translated(0.6, 1.2), black(0.35));
  p.setPen(QPen(Qt::black, 1.1));
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  p.restore();
}

// The notch panel's content at the top centre, faded by the panel's alpha.
void paintIsland(QPainter& p, NotchDynamicIsland& island, double opacity) {
  if (opacity <= 0) return;
  const QImage image = renderWidget(&island, Qt::transparent, kDpr);
  p.save();
  p.setOpacity(opacity);
  p.drawImage(QPointF((kWidth - island.width()) / 2.0, 0), image);
  p.restore();
}

// A notes editor with a heading; the dictation goes under it.
constexpr QRectF kEditor(58, 96, 364, 166);
QRectF editorTextArea() { return kEditor.adjusted(18, 26 + 14, -18, -12); }

void paintEditorWindow(QPainter& p) {
  paintWindow(p, kEditor, QStringLiteral("Notes"));
  const QRectF text = editorTextArea();
  p.setFont(uiFont(type_scale::title, FontWeight::semibold));
  p.setPen(white(0.9));
  p.drawText(QRectF(text.left(), text.top(), text.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Design review"));
  p.setFont(uiFont(type_scale::callout));
  p.setPen(white(0.46));
  p.drawText(QRectF(text.left(), text.top() + 22, text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Follow-ups from Monday"));
}

// The dictated sentence at `opacity`, and the caret after what has been typed.
void paintEditorText(QPainter& p, double seconds, double opacity, bool caret) {
  const QRectF text = editorTextArea();
  const QFont body = uiFont(type_scale::body);
  const QPointF origin(text.left(), text.top() + 50);
  QPointF at = origin;
  const qreal lineHeight = QFontMetricsF(body).height();
  if (opacity > 0) {
    QTextLayout layout(dictationCleaned(), body);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(text.width());
      line.setPosition(QPointF(0, y));
      y += line.height() + 3;
    }
    layout.endLayout();
    p.save();
    p.setOpacity(opacity);
    p.setPen(white(0.86));
    layout.draw(&p, origin);
    p.restore();
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    at = origin + QPointF(last.naturalTextWidth() + 1, last.y());
  }
  // The caret blinks about once a second, as text fields do.
  if (caret && std::fmod(seconds, 1.06) < 0.53)
    p.fillRect(QRectF(at.x(), at.y() + 1, 1.5, lineHeight - 2), systemBlue());
}

// Four people in a call; the one speaking is outlined (`speaker` -1: none).
void paintCall(QPainter& p, int speaker, float level) {
  constexpr QRectF window(58, 92, 364, 178);
  if (speaker < 0) paintWindow(p, window, QStringLiteral("Design review — Call"));
  const QRectF grid = window.adjusted(8, 26 + 8, -8, -8);
  constexpr qreal gap = 6;
  const qreal w = (grid.width() - gap) / 2;
  const qreal h = (grid.height() - gap) / 2;
  struct Person {
    const char* name;
    QColor tile;
    QColor avatar;
  };
  const Person people[] = {
      {"Priya", rgb(0.16, 0.17, 0.22), rgb(0.38, 0.45, 0.78)},
      {"Sam", rgb(0.17, 0.2, 0.19), rgb(0.3, 0.62, 0.5)},
      {"Alex", rgb(0.21, 0.18, 0.17), rgb(0.78, 0.5, 0.34)},
      {"Jordan", rgb(0.2, 0.17, 0.21), rgb(0.62, 0.4, 0.7)},
  };
  for (int i = 0; i < 4; ++i) {
    const QRectF tile(grid.left() + (i % 2) * (w + gap), grid.top() + (i / 2) * (h + gap), w, h);
    if (speaker >= 0) {
      if (i == speaker) strokeInside(p, tile, 6, 1.5 + level, statusGreen(0.55 + 0.4 * level));
      continue;
    }
    p.fillPath(roundedRect(tile, 6), people[i].tile);
    const QPointF centre = tile.center() - QPointF(0, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(people[i].avatar);
    p.drawEllipse(centre, 17, 17);
    p.setFont(uiFont(15, FontWeight::semibold));
    p.setPen(white(0.95));
    p.drawText(QRectF(centre.x() - 17, centre.y() - 17, 34, 34), Qt::AlignCenter,
               QString(QLatin1Char(people[i].name[0])));
    p.setFont(uiFont(type_scale::footnote, FontWeight::medium));
    p.setPen(white(0.75));
    p.drawText(tile.adjusted(8, 0, -8, -5), Qt::AlignLeft | Qt::AlignBottom, QString::fromLatin1(people[i].name));
  }
}

NotchState dictationState(const DictationMoment& m) {
  RecordingState recording = RecordingState::idle();
  switch (m.step) {
    case DictationStep::idle: break;
    case DictationStep::recording: recording = RecordingState::recording(); break;
    case DictationStep::transcribing: recording = RecordingState::transcribing(); break;
    case DictationStep::cleaning: recording = RecordingState::cleaning(); break;
    case DictationStep::added: recording = RecordingState::injecting(); break;
  }
  return NotchState{NotchState::Dictation{recording, m.partial, m.level}};
}

}  // namespace

bool renderDictationClip(const FrameSink& sink) {
  SceneClock scene;
  const QImage still = stillLayer([](QPainter& p) {
    paintDesktop(p);
    paintEditorWindow(p);
  });
  QImage frame = newFrame();
  DynamicIslandState island;
  NotchState state = dictationState(dictationAt(0));
  NotchDynamicIsland view(island, [&] { return state; });
  view.setAttribute(Qt::WA_DontShowOnScreen);
  for (int i = 0; i < kDictationFrames; ++i) {
    const double t = frameSeconds(i);
    const DictationMoment m = dictationAt(t);
    state = dictationState(m);
    view.stateChanged();
    // As the overlay controller does: the panel comes up with the island visible, which
    // opens it on the next turn, and goes once the island has collapsed and faded.
    if (m.islandShown && !island.isVisible()) {
      island.setVisible(true);
      view.show();
    }
    if (!m.islandExpanded && island.isExpanded()) island.setExpanded(false);
    if (!m.islandShown && island.isVisible()) {
      island.setVisible(false);
      view.hide();
    }
    scene.advanceTo(std::llround(t * 1000));
    copyStill(frame, still);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintEditorText(p, t, m.editorTextOpacity, true);
    if (m.islandShown) paintIsland(p, view, m.islandOpacity);
    p.end();
    if (!sink(frame)) return false;
  }
  return true;
}

bool renderContinuousClip(const FrameSink& sink) {
  SceneClock scene;
  const QImage still = stillLayer([](QPainter& p) {
    paintDesktop(p);
    paintCall(p, -1, 0);
  });
  QImage frame = newFrame();
  DynamicIslandState island;
  auto stateAt = [](double t) {
    const ContinuousMoment m = continuousAt(t);
    return NotchState{NotchState::ContinuousRecording{m.duration, m.level, QStringLiteral("Design review"),
                                                      MeetingAudioCaptureStatus::micAndSystem()}};
  };
  NotchState state = stateAt(0);
  NotchDynamicIsland view(island, [&] { return state; });
  view.setAttribute(Qt::WA_DontShowOnScreen);
  island.setVisible(true);
  view.show();
  // The recording has been running a while: the island is open when the clip starts.
  constexpr std::int64_t kSettledMs = 2500;
  scene.advanceTo(kSettledMs);
  for (int i = 0; i < kContinuousFrames; ++i) {
    const double t = frameSeconds(i);
    state = stateAt(t);
    view.stateChanged();
    scene.advanceTo(kSettledMs + std::llround(t * 1000));
    const ContinuousMoment m = continuousAt(t);
    copyStill(frame, still);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintCall(p, m.speaker, m.level);
    paintIsland(p, view, 1);
    p.end();
    if (!sink(frame)) return false;
  }
  return true;
}

bool renderMenuBarClip(const FrameSink& sink) {
  using namespace qv::ui::menubar;
  // The first meeting starts three seconds into the clip.
  const QDateTime meetingStart(QDate(2026, 3, 12), QTime(10, 0), Qt::LocalTime);
  SceneClock scene(meetingStart.addSecs(-3));
  auto meeting = [](const QString& title, const QDateTime& start, int minutes, const QString& calendar,
                    const QColor& color) {
    MeetingEvent e;
    e.title = title;
    e.startDate = start;
    e.endDate = start.addSecs(minutes * 60);
    e.calendarTitle = calendar;
    e.sourceTitle = QStringLiteral("Work account");
    e.calendarColor = color;
    return e;
  };
  const std::vector<MeetingEvent> events{
      meeting(QStringLiteral("Design review"), meetingStart, 45, QStringLiteral("Work"), QColor(80, 140, 255)),
      meeting(QStringLiteral("1:1 with Priya"), meetingStart.addSecs(90 * 60), 30, QStringLiteral("Team"),
              QColor(90, 200, 140)),
  };
  MenuBarActions actions;
  actions.remainingEventsToday = [&](int limit, const QDateTime& now) {
    std::vector<MeetingEvent> left;
    for (const MeetingEvent& e : events)
      if (e.endDate > now && int(left.size()) < limit) left.push_back(e);
    return left;
  };
  MenuBarView view(scene.clock, nullptr, std::move(actions));
  applyMenuBarDarkLook(&view);
  MenuBarState state;
  state.microphone = Permission::granted;
  state.accessibility = Permission::granted;
  state.isModelDownloaded = true;
  state.calendarAuthorized = true;
  state.latestDictation = DictationItem{dictationCleaned(), scene.clock.now().addSecs(-140), QStringLiteral("Notes"), 6};
  view.setState(state);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QCoreApplication::processEvents();
  view.adjustSize();

  // The window hangs under the tray icon near the top-right corner, scaled to fit the card.
  constexpr qreal kBar = 16;
  const qreal scale = std::min(1.0, (kHeight - kBar - 14) / view.height());
  const QSizeF shown = QSizeF(view.size()) * scale;
  const QRectF window(kWidth - 40 - shown.width(), kBar + 6, shown.width(), shown.height());
  const QPointF icon(window.right() - 22, kBar / 2);

  auto centreOf = [&](const QString& name, qreal dx = 0) {
    auto* w = view.findChild<QWidget*>(name);
    if (!w) return QPointF(view.width() / 2.0, view.height() / 2.0);
    const QRect r(w->mapTo(&view, QPoint(0, 0)), w->size());
    return QPointF(dx >= 0 ? r.left() + dx : r.right() + dx, r.center().y());
  };
  MenuBarTargets targets;
  targets.rest = QPointF(-70, view.height() * 0.55);
  targets.meetingRow = centreOf(QStringLiteral("upcoming0"), 150);
  targets.dictationRow = centreOf(QStringLiteral("Latest dictation"), 140);
  targets.copyButton = centreOf(QStringLiteral("Latest dictation"), -16);

  const QImage still = stillLayer([&](QPainter& p) {
    paintDesktop(p);
    // The notes from the dictation, behind.
    paintEditorWindow(p);
    paintEditorText(p, 0, 1, false);
    p.fillRect(QRectF(0, 0, kWidth, kHeight), black(0.25));
    // The top bar: a few status glyphs and the tray icon, lit while its window is open.
    p.fillRect(QRectF(0, 0, kWidth, kBar), black(0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.5));
    for (int g = 0; g < 3; ++g) p.drawEllipse(QPointF(kWidth - 14 - g * 13, kBar / 2), 2.4, 2.4);
    p.fillPath(roundedRect(QRectF(icon.x() - 9, 2, 18, kBar - 4), 4), white(0.16));
    constexpr qreal kIcon = 14;  // the letter fills 14/22 of it, as in a tray slot
    p.drawImage(QRectF(icon.x() - kIcon / 2, (kBar - kIcon) / 2, kIcon, kIcon),
                menuBarIconImage(int(kIcon * kDpr), kDpr));
    // The window's shadow.
    for (int s = 1; s <= 5; ++s) {
      const qreal spread = s * 3.0;
      p.fillPath(roundedRect(window.adjusted(-spread, -spread + 4, spread, spread + 4), 12 + spread), black(0.08));
    }
  });
  QImage frame = newFrame();
  bool clicked = false;
  bool meetingStarted = false;
  for (int i = 0; i < kMenuBarFrames; ++i) {
    const double t = frameSeconds(i);
    const MenuBarMoment m = menuBarAt(t, targets);
    scene.advanceTo(std::llround(t * 1000));
    if (m.secondsToMeeting <= 0 && !meetingStarted) {
      meetingStarted = true;
      view.refreshUpcomingMeetings();
    }
    if (m.clicked && !clicked) {
      clicked = true;
      if (auto* row = view.findChild<QAbstractButton*>(QStringLiteral("Latest dictation"))) row->click();
    }
    QCoreApplication::processEvents();
    // The pointer's hover, as the desktop would report it.
    const QPoint pointer = m.pointer.toPoint();
    for (QAbstractButton* b : view.findChildren<QAbstractButton*>()) {
      const QRect r(b->mapTo(&view, QPoint(0, 0)), b->size());
      b->setAttribute(Qt::WA_UnderMouse, b->isVisible() && r.contains(pointer));
    }

    copyStill(frame, still);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QImage content = renderWidget(&view, Qt::black, kDpr * scale);
    p.save();
    p.setClipPath(roundedRect(window, 12));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(window, content);
    p.restore();
    strokeInside(p, window, 12, 0.5, white(0.14));
    paintPointer(p, window.topLeft() + m.pointer * scale);
    p.end();
    if (!sink(frame)) return false;
  }
  return true;
}

}  // namespace qv::tourclips
