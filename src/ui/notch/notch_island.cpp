#include "ui/notch/notch_island.h"

#include "ui/kit/kit_clock.h"
#include "ui/notch/continuous_rows.h"
#include "ui/notch/dictation_row.h"
#include "ui/notch/meeting_prompt_row.h"
#include "ui/notch/notch_scale.h"
#include "ui/notch/notch_shape.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <QtMath>

#include <algorithm>

namespace qv::ui {

namespace {
using Kind = NotchState::LayoutKind;

double expandedWidth(Kind kind, double s) {
  switch (kind) {
    case Kind::dictation: return 210 * s;
    case Kind::meetingPrompt: return 371;
    case Kind::continuousStarting: return 220 * s;
    case Kind::continuousRecording: return 210 * s;
    case Kind::continuousStartFailure: return 220 * s;
    case Kind::continuousStopFeedback: return 220 * s;
  }
  return 210 * s;
}

double horizontalInset(Kind kind) {
  switch (kind) {
    case Kind::dictation:
    case Kind::meetingPrompt: return 12;
    case Kind::continuousRecording: return 6;
    default: return 8;
  }
}

RecordingState dictationRecording(const NotchState& state) {
  if (const auto* d = std::get_if<NotchState::Dictation>(&state.value)) return d->recordingState;
  return RecordingState::idle();
}

std::optional<ContinuousStopFeedback> stopFeedback(const NotchState& state) {
  if (const auto* f = std::get_if<ContinuousStopFeedback>(&state.value)) return *f;
  return std::nullopt;
}
}  // namespace

NotchDynamicIsland::NotchDynamicIsland(DynamicIslandState& island, std::function<NotchState()> state,
                                       NotchDynamicIslandActions actions, QWidget* parent, Clock* clock)
    : QWidget(parent),
      m_island(island),
      m_source(std::move(state)),
      m_actions(std::move(actions)),
      m_clock(clock ? clock : &kitClock()),
      m_width(150 * notchScale()),
      m_height(28 * notchScale()),
      m_targetWidth(m_width),
      m_targetHeight(m_height),
      m_sizeEase(this,
                 [this](double f) {
                   setSize(m_easeFrom.width() + (m_easeTo.width() - m_easeFrom.width()) * f,
                           m_easeFrom.height() + (m_easeTo.height() - m_easeFrom.height()) * f);
                 },
                 m_clock),
      m_opacityEase(this, [this](double v) { setOpacity(v); }, m_clock),
      m_delay(*m_clock),
      m_opacityDelay(*m_clock),
      m_bounceTask(*m_clock),
      m_phraseTask(*m_clock),
      m_expandSoon(*m_clock),
      m_timeline(*m_clock),
      m_dictation(new DictationRow(this, m_clock)) {
  const double s0 = notchScale();
  m_prompt = new NotchMeetingPromptRow({}, {}, {}, this, m_clock);
  m_starting = new NotchContinuousStartingRow(std::nullopt, this, m_clock);
  m_recordingRow = new NotchContinuousRecordingRow(formatRecordingDuration(0), 0, std::nullopt,
                                                   MeetingAudioCaptureStatus{}, {}, this, m_clock);
  m_startFailure = new ContinuousStartFailureRowView({}, 28 * s0, 8 * s0, this);
  m_stopFeedback = new ContinuousStopFeedbackRowView({}, 28 * s0, 42 * s0, 8 * s0, this, m_clock);
  // The buttons reach the actions as they are at the click.
  m_prompt->setActions(
      [this] {
        if (m_actions.dismissMeeting) m_actions.dismissMeeting();
      },
      [this] {
        if (m_actions.acceptMeeting) m_actions.acceptMeeting();
      });
  m_recordingRow->setStop([this] {
    if (m_actions.stopContinuousRecording) m_actions.stopContinuousRecording();
  });
  for (QWidget* row : {static_cast<QWidget*>(m_prompt), static_cast<QWidget*>(m_starting),
                       static_cast<QWidget*>(m_recordingRow), static_cast<QWidget*>(m_startFailure),
                       static_cast<QWidget*>(m_stopFeedback)})
    row->hide();
  setAttribute(Qt::WA_TranslucentBackground);
  const NotchState now = resolvedState();
  m_lastRecording = dictationRecording(now);
  m_lastKind = now.layoutKind();
  m_lastFeedback = stopFeedback(now);
  connect(&m_island, &DynamicIslandState::expandedChanged, this, &NotchDynamicIsland::onExpandedChanged);
  const double s = notchScale();
  resize(QSizeF(std::max(430.0, 430 * s), 85 * s).toSize());
  applyRow();
  updateTimeline();
}

NotchDynamicIsland::~NotchDynamicIsland() = default;

NotchState NotchDynamicIsland::resolvedState() const {
  return m_source ? m_source() : NotchState::defaultState();
}

QSizeF NotchDynamicIsland::expandedSize() const {
  const double s = notchScale();
  return {expandedWidth(resolvedState().layoutKind(), s), 68 * s};
}

QRectF NotchDynamicIsland::islandRect() const { return {(width() - m_width) / 2, 0, m_width, m_height}; }

void NotchDynamicIsland::setSize(double w, double h) {
  m_width = w;
  m_height = h;
  applyRow();
  update();
  emit islandGeometryChanged();
}

void NotchDynamicIsland::setOpacity(double o) {
  m_opacity = o;
  applyRow();
  update();
}

void NotchDynamicIsland::springTo(double w, double h, double response, double damping) {
  m_delay.stop();
  m_sizeEase.stop();
  m_targetWidth = w;
  m_targetHeight = h;
  // A fresh pair of springs starting where the island is now.
  m_springW = std::make_unique<SpringAnimator>(SpringParameters{response, damping}, this,
                                               [this](double v) { setSize(v, m_height); }, m_clock);
  m_springH = std::make_unique<SpringAnimator>(SpringParameters{response, damping}, this,
                                               [this](double v) { setSize(m_width, v); }, m_clock);
  m_springW->jumpTo(m_width);
  m_springH->jumpTo(m_height);
  m_springW->setTarget(w);
  m_springH->setTarget(h);
}

void NotchDynamicIsland::easeTo(double w, double h, double duration, double delay) {
  m_springW.reset();
  m_springH.reset();
  m_sizeEase.stop();
  m_targetWidth = w;
  m_targetHeight = h;
  m_delay.startOneShot(static_cast<std::int64_t>(delay * 1000), this, [this, w, h, duration] {
    m_easeFrom = QSizeF(m_width, m_height);
    m_easeTo = QSizeF(w, h);
    m_sizeEase.start({0, 1, duration, Easing::easeInOut});
  });
}

void NotchDynamicIsland::onExpandedChanged(bool expanded) {
  m_opacityEase.stop();
  m_opacityDelay.stop();
  if (expanded) {
    const QSizeF e = expandedSize();
    springTo(e.width(), e.height(), 0.4, 0.8);
    m_opacityDelay.startOneShot(150, this, [this] { m_opacityEase.start({m_opacity, 1, 0.2, Easing::easeOut}); });
  } else {
    m_opacityEase.start({m_opacity, 0, 0.15, Easing::easeOut});
    const double s = notchScale();
    easeTo(150 * s, 28 * s, 0.25, 0.1);
  }
}

void NotchDynamicIsland::refit() {
  if (!m_island.isExpanded()) return;
  const QSizeF e = expandedSize();
  springTo(e.width(), e.height(), 0.3, 0.88);
}

void NotchDynamicIsland::bounce(double dw, double dh) {
  const QSizeF e = expandedSize();
  springTo(e.width() + dw, e.height() + dh, 0.2, 0.76);
  m_bounceTask.startOneShot(120, this, [this] {
    const QSizeF back = expandedSize();
    springTo(back.width(), back.height(), 0.28, 0.86);
  });
}

void NotchDynamicIsland::stateChanged() {
  const NotchState now = resolvedState();
  const RecordingState recording = dictationRecording(now);
  const Kind kind = now.layoutKind();
  const auto feedback = stopFeedback(now);
  const double s = notchScale();
  if (!(recording == m_lastRecording)) {
    m_lastRecording = recording;
    m_bounceTask.stop();
    if (m_island.isExpanded()) {
      if (recording.kind == RecordingState::Kind::injecting)
        bounce(10 * s, 4 * s);
      else
        refit();
    }
    phraseControl();
  }
  if (kind != m_lastKind) {
    m_lastKind = kind;
    refit();
    updateTimeline();
  }
  if (feedback != m_lastFeedback) {
    m_lastFeedback = feedback;
    refit();
    m_bounceTask.stop();
    if (m_island.isExpanded() && feedback && feedback->kind != ContinuousStopFeedback::Kind::saving) {
      bounce(8 * s, 3 * s);
    }
  }
  applyRow();
  update();
}

void NotchDynamicIsland::phraseControl() {
  m_phraseTask.stop();
  m_phraseIndex = 0;
  m_phraseBlurred = false;
  if (m_lastRecording.kind == RecordingState::Kind::cleaning) m_phraseTask.startOneShot(1150, this, [this] { phraseStep(); });
  applyRow();
}

void NotchDynamicIsland::phraseStep() {
  const auto stillCleaning = [this] {
    return dictationRecording(resolvedState()).kind == RecordingState::Kind::cleaning &&
           resolvedState().layoutKind() == Kind::dictation;
  };
  if (!stillCleaning()) return;
  m_phraseBlurred = true;
  applyRow();
  m_phraseTask.startOneShot(180, this, [this, stillCleaning] {
    if (!stillCleaning()) return;
    m_phraseIndex = (m_phraseIndex + 1) % 3;
    m_phraseBlurred = false;
    applyRow();
    m_phraseTask.startOneShot(1150, this, [this] { phraseStep(); });
  });
}

void NotchDynamicIsland::cancelTasks() {
  m_phraseTask.stop();
  m_bounceTask.stop();
}

void NotchDynamicIsland::showEvent(QShowEvent*) {
  if (m_island.isVisible() && !m_island.isExpanded()) {
    QPointer<NotchDynamicIsland> self(this);
    m_expandSoon.startOneShot(0, this, [self] {
      if (self) self->m_island.setExpanded(true);
    });
  }
  m_lastRecording = dictationRecording(resolvedState());
  phraseControl();
}

void NotchDynamicIsland::hideEvent(QHideEvent*) {
  cancelTasks();
  m_timeline.stop();
}

void NotchDynamicIsland::updateTimeline() {
  const Kind kind = resolvedState().layoutKind();
  if (kind != Kind::meetingPrompt && kind != Kind::continuousRecording) {
    m_timeline.stop();
    return;
  }
  // Counted from the moment the row is built; a kind that stays keeps its beat.
  if (m_timeline.isActive()) return;
  m_timeline.startRepeating(1000, this, [this] {
    applyRow();
    update();
  });
}

QWidget* NotchDynamicIsland::currentRow() const {
  switch (resolvedState().layoutKind()) {
    case Kind::dictation: return m_dictation;
    case Kind::meetingPrompt: return m_prompt;
    case Kind::continuousStarting: return m_starting;
    case Kind::continuousRecording: return m_recordingRow;
    case Kind::continuousStartFailure: return m_startFailure;
    case Kind::continuousStopFeedback: return m_stopFeedback;
  }
  return m_dictation;
}

void NotchDynamicIsland::placeRow(QWidget* row, qreal bandHeight, std::optional<qreal> fixedWidth) {
  const QRectF island = islandRect();
  const double inset = horizontalInset(resolvedState().layoutKind());
  // The row's band sits 10 points above the island's bottom; the widget reaches 4
  // points past it above and below for glows and badges.
  const qreal w = fixedWidth ? *fixedWidth : std::max(0.0, island.width() - 2 * inset);
  const qreal x = fixedWidth ? island.center().x() - w / 2 : island.left() + inset;
  const QRectF band(x, island.bottom() - 10 - bandHeight, w, bandHeight);
  const QRect r(qFloor(band.left()), qFloor(band.top() - 4), qCeil(band.width()), qCeil(band.height() + 8));
  if (row->geometry() != r) row->setGeometry(r);
  // A fixed-width row is cut to the island while it grows and shrinks.
  if (fixedWidth) {
    const QPainterPath shape = NotchShape{16 * notchScale()}.path(island).translated(-QPointF(r.topLeft()));
    row->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
  row->setVisible(m_opacity > 0.01);
}

void NotchDynamicIsland::resizeEvent(QResizeEvent*) { applyRow(); }

void NotchDynamicIsland::applyRow() {
  const NotchState state = resolvedState();
  const Kind kind = state.layoutKind();
  const QRectF island = islandRect();
  const double inset = horizontalInset(kind);
  // The row sits at the bottom of the island, 10 points up, and shows through its opacity.
  const QRectF row(island.left() + inset, island.bottom() - 10 - 24, std::max(0.0, island.width() - 2 * inset), 24);
  if (const auto* d = std::get_if<NotchState::Dictation>(&state.value)) {
    m_dictation->setInputs(d->recordingState, d->partialTranscription, d->audioLevel, m_phraseIndex, m_phraseBlurred);
    // 4 points past the 24-point line above and below, for the level dot's glow.
    m_dictation->setGeometry(row.adjusted(0, -4, 0, 4).toRect());
    m_dictation->setContentOpacity(m_opacity);
    m_dictation->setVisible(m_opacity > 0.01);
  } else {
    m_dictation->hide();
  }
  const bool freshRow = m_shownKind != kind;
  m_shownKind = kind;
  const double s = notchScale();
  if (const auto* info = std::get_if<MeetingInfo>(&state.value)) {
    m_prompt->setPresentation(makeMeetingPromptPresentation(*info, m_clock->now()));
    m_prompt->setContentOpacity(m_opacity);
    placeRow(m_prompt, NotchMeetingPromptRow::kHeight, NotchMeetingPromptRow::kWidth);
  } else {
    m_prompt->hide();
  }
  if (const auto* starting = std::get_if<NotchState::ContinuousStarting>(&state.value)) {
    m_starting->setMeetingTitle(starting->meetingTitle);
    m_starting->setContentOpacity(m_opacity);
    placeRow(m_starting, NotchContinuousStartingRow::kHeight);
  } else {
    m_starting->hide();
  }
  if (const auto* rec = std::get_if<NotchState::ContinuousRecording>(&state.value)) {
    m_recordingRow->setInputs(formatRecordingDuration(rec->duration), rec->audioLevel, rec->meetingTitle,
                              rec->audioCaptureStatus);
    m_recordingRow->setContentOpacity(m_opacity);
    placeRow(m_recordingRow, NotchContinuousRecordingRow::kHeight);
  } else {
    m_recordingRow->hide();
  }
  if (const auto* failure = std::get_if<ContinuousStartFailure>(&state.value)) {
    m_startFailure->setFailure(*failure);
    m_startFailure->setLanes(28 * s, 8 * s);
    m_startFailure->setContentOpacity(m_opacity);
    placeRow(m_startFailure, ContinuousStartFailureRowView::kHeight);
  } else {
    m_startFailure->hide();
  }
  if (const auto* feedback = std::get_if<ContinuousStopFeedback>(&state.value)) {
    if (freshRow) m_stopFeedback->reset(*feedback);
    else m_stopFeedback->setFeedback(*feedback);
    m_stopFeedback->setLanes(28 * s, 42 * s, 8 * s);
    m_stopFeedback->setContentOpacity(m_opacity);
    placeRow(m_stopFeedback, ContinuousStopFeedbackRowView::kHeight);
  } else {
    m_stopFeedback->hide();
  }
}

void NotchDynamicIsland::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF island = islandRect();
  p.fillPath(NotchShape{16 * notchScale()}.path(island), Qt::black);
}

}  // namespace qv::ui
