#pragma once
// The notch's root view: the black island hanging from the top edge of the panel, the
// row for the current state, and the island's expand, collapse, re-fit and bounce.

#include "platform/clock.h"
#include "ui/kit/animation.h"
#include "ui/notch/notch_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qv::ui {

class ContinuousStartFailureRowView;
class ContinuousStopFeedbackRowView;
class DictationRow;
class DynamicIslandState;
class NotchContinuousRecordingRow;
class NotchContinuousStartingRow;
class NotchMeetingPromptRow;

struct NotchDynamicIslandActions {
  std::function<void()> dismissMeeting;
  std::function<void()> acceptMeeting;
  std::function<void()> stopContinuousRecording;
};

class NotchDynamicIsland : public QWidget {
  Q_OBJECT
public:
  // `state` is asked anew at each use; empty: the default notch state.
  NotchDynamicIsland(DynamicIslandState& island, std::function<NotchState()> state,
                     NotchDynamicIslandActions actions = {}, QWidget* parent = nullptr, Clock* clock = nullptr);
  ~NotchDynamicIsland() override;

  // Call when the state the source returns has changed.
  void stateChanged();

  NotchState resolvedState() const;
  double islandWidth() const { return m_width; }
  double islandHeight() const { return m_height; }
  double contentOpacity() const { return m_opacity; }
  double targetWidth() const { return m_targetWidth; }
  double targetHeight() const { return m_targetHeight; }
  int processingPhraseIndex() const { return m_phraseIndex; }
  bool isProcessingPhraseBlurred() const { return m_phraseBlurred; }
  // The island's rectangle in this widget (the panel's shape follows it).
  QRectF islandRect() const;
  QSizeF expandedSize() const;
  DictationRow* dictationRow() const { return m_dictation; }
  NotchMeetingPromptRow* meetingPromptRow() const { return m_prompt; }
  NotchContinuousStartingRow* startingRow() const { return m_starting; }
  NotchContinuousRecordingRow* recordingRow() const { return m_recordingRow; }
  ContinuousStartFailureRowView* startFailureRow() const { return m_startFailure; }
  ContinuousStopFeedbackRowView* stopFeedbackRow() const { return m_stopFeedback; }
  // The row shown for the current state.
  QWidget* currentRow() const;

signals:
  void islandGeometryChanged();

protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void onExpandedChanged(bool expanded);
  void springTo(double w, double h, double response, double damping);
  void easeTo(double w, double h, double duration, double delay);
  void refit();
  void bounce(double dw, double dh);
  void phraseControl();
  void phraseStep();
  void cancelTasks();
  void applyRow();
  void placeRow(QWidget* row, qreal bandHeight, std::optional<qreal> fixedWidth = std::nullopt);
  // The once-a-second redraw of the prompt and recording rows.
  void updateTimeline();
  void setSize(double w, double h);
  void setOpacity(double o);

  DynamicIslandState& m_island;
  std::function<NotchState()> m_source;
  NotchDynamicIslandActions m_actions;
  Clock* m_clock;
  double m_width;
  double m_height;
  double m_opacity = 0;
  double m_targetWidth;
  double m_targetHeight;
  int m_phraseIndex = 0;
  bool m_phraseBlurred = false;
  std::unique_ptr<SpringAnimator> m_springW;
  std::unique_ptr<SpringAnimator> m_springH;
  EasedAnimation m_sizeEase;
  EasedAnimation m_opacityEase;
  ClockTimer m_delay;
  ClockTimer m_opacityDelay;
  ClockTimer m_bounceTask;
  ClockTimer m_phraseTask;
  ClockTimer m_expandSoon;
  RecordingState m_lastRecording;
  NotchState::LayoutKind m_lastKind;
  std::optional<ContinuousStopFeedback> m_lastFeedback;
  ClockTimer m_timeline;
  // The layout kind whose row was last placed; a stop feedback row starts afresh when
  // it comes on.
  std::optional<NotchState::LayoutKind> m_shownKind;
  DictationRow* m_dictation;
  NotchMeetingPromptRow* m_prompt;
  NotchContinuousStartingRow* m_starting;
  NotchContinuousRecordingRow* m_recordingRow;
  ContinuousStartFailureRowView* m_startFailure;
  ContinuousStopFeedbackRowView* m_stopFeedback;
  QSizeF m_easeFrom;
  QSizeF m_easeTo;
};

}  // namespace qv::ui
