#include "ui/upcoming/upcoming_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/tasks.h"
#include "ui/kit/capsule.h"
#include "ui/kit/fonts.h"
#include "ui/kit/kit_clock.h"
#include "ui/kit/palette.h"
#include "ui/kit/provider_badge.h"
#include "ui/kit/shapes.h"
#include "ui/kit/stock_style.h"
#include "ui/kit/text_views.h"
#include "ui/kit/tokens.h"
#include "ui/upcoming/new_meeting_sheet.h"

namespace qv::ui::upcoming {
namespace {

constexpr std::int64_t kPollMs = 60 * 1000;

QColor secondary() { return textColor(TextRole::secondary); }
QColor tertiary() { return textColor(TextRole::tertiary); }

// A fixed 3 × 28 pt bar in the calendar's colour, with round ends.
class ColorBar final : public QWidget {
public:
  explicit ColorBar(QColor color, QWidget* parent = nullptr) : QWidget(parent), m_color(std::move(color)) {
    setFixedSize(3, 28);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedRect(rect(), 1.5), m_color);
  }

private:
  QColor m_color;
};

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  return label;
}

QString upper(const QString& text) { return text.toUpper(); }

// Plain black behind the page, whatever the scroll area fills its parts with.
void fillBlack(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::Base, Qt::black);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

}  // namespace

UpcomingEventRow::UpcomingEventRow(const UpcomingEventItem& item, bool isContinuousRecording, const QDateTime& now,
                                   std::function<void()> onRecord, QWidget* parent)
    : QWidget(parent),
      m_trailing(trailingControl(isContinuousRecording, item.isTracked, item.event.startDate, now)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  row->addWidget(new ProviderBadge(item.provider, 22), 0, Qt::AlignVCenter);
  row->addWidget(new ColorBar(item.calendarColor.isValid() ? item.calendarColor : white(0.3)), 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  const QString title = item.event.title.value_or(QString()).isEmpty() ? QStringLiteral("Untitled") : *item.event.title;
  text->addWidget(new TextLine(title, uiFont(13, FontWeight::medium), Qt::white));
  auto* detail = new QHBoxLayout;
  detail->setSpacing(6);
  detail->addWidget(new TextLine(timeRangeText(item.event.startDate, item.event.endDate),
                                 uiFont(11, FontWeight::regular, FontDesign::rounded), secondary()));
  detail->addWidget(new TextLine(QStringLiteral("\u00b7"), uiFont(11), tertiary()));
  auto* calendar = new TextLine(item.calendarTitle, uiFont(11), tertiary());
  calendar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  detail->addWidget(calendar);
  if (const auto count = shownAttendeeCount(item.event)) {
    detail->addWidget(new TextLine(QStringLiteral("\u00b7"), uiFont(11), tertiary()));
    detail->addWidget(new SymbolView(QStringLiteral("person.2.fill"), 9, tertiary(), QSize(12, 12)));
    detail->addWidget(new TextLine(QString::number(*count), uiFont(11), tertiary()));
  }
  detail->addStretch(1);
  text->addLayout(detail);
  row->addLayout(text, 1);

  const QFont badgeFont = uiFont(11, FontWeight::semibold);
  switch (m_trailing) {
    case TrailingControl::none:
      break;
    case TrailingControl::record: {
      auto* record = new CapsuleButton(QStringLiteral("Record"),
                                       CapsuleLook{{}, badgeFont, Qt::black, Qt::white, QMargins(10, 4, 10, 4)});
      record->setToolTip(QStringLiteral("Start recording this meeting now"));
      QObject::connect(record, &QAbstractButton::clicked, record, [onRecord] {
        if (onRecord) onRecord();
      });
      row->addWidget(record, 0, Qt::AlignVCenter);
      break;
    }
    case TrailingControl::recording:
    case TrailingControl::alreadyRecording: {
      const bool tracked = m_trailing == TrailingControl::recording;
      QColor red(255, 69, 58);
      red.setAlphaF(0.82);
      auto* badge = new CapsuleLabel(
          tracked ? QStringLiteral("Recording") : QStringLiteral("Already recording"),
          CapsuleLook{tracked ? QStringLiteral("record.circle.fill") : QStringLiteral("waveform"), badgeFont,
                      tracked ? red : white(0.48), white(tracked ? 0.08 : 0.04), QMargins(9, 4, 9, 4)});
      badge->setToolTip(tracked ? QStringLiteral("This meeting is linked to the active recording")
                                : QStringLiteral("Stop the current recording before starting another meeting"));
      row->addWidget(badge, 0, Qt::AlignVCenter);
      break;
    }
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UpcomingEventRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  p.fillPath(roundedRect(r, 10), white(0.03));
  strokeInside(p, r, 10, 1, white(0.06));
}

UpcomingMeetingsView::UpcomingMeetingsView(UpcomingSource& source, QWidget* parent)
    : QWidget(parent), m_source(source) {
  applyKitStyle(this);
  fillBlack(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto* page = new QWidget;
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget;
  column->setMaximumWidth(600);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  centre->addStretch(0);
  centre->addWidget(column, 1);
  centre->addStretch(0);
  auto* stack = new QVBoxLayout(column);
  stack->setContentsMargins(24, 20, 24, 32);
  stack->setSpacing(18);

  auto* header = new QHBoxLayout;
  header->setSpacing(16);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(plainLabel(QStringLiteral("Upcoming"), uiFont(28, FontWeight::semibold), Qt::white));
  titles->addWidget(wrappedText(QStringLiteral("Every meeting across your connected calendars, in one place."),
                                uiFont(13), secondary(), Qt::AlignLeft));
  header->addLayout(titles, 1);
  m_newMeeting = new CapsuleButton(QStringLiteral("New Meeting"),
                                   CapsuleLook{QStringLiteral("calendar.badge.plus"), uiFont(12, FontWeight::semibold),
                                               Qt::black, Qt::white, QMargins(12, 7, 12, 7)});
  m_newMeeting->setToolTip(QStringLiteral("Create a calendar event"));
  connect(m_newMeeting, &QAbstractButton::clicked, this, &UpcomingMeetingsView::showNewMeetingSheet);
  header->addWidget(m_newMeeting, 0, Qt::AlignTop);
  stack->addLayout(header);

  m_bodyHolder = new QWidget;
  m_body = new QVBoxLayout(m_bodyHolder);
  m_body->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(m_bodyHolder);
  stack->addStretch(1);
  scroll->setWidget(page);
  for (QWidget* w : {static_cast<QWidget*>(scroll), scroll->viewport(), page}) fillBlack(w);
  rebuild();
}

UpcomingMeetingsView::~UpcomingMeetingsView() {
  stopPolling();
  if (m_dayTimer) kitClock().cancel(m_dayTimer);
}

void UpcomingMeetingsView::refresh() {
  m_events = m_source.refreshedEvents();
  rebuild();
}

void UpcomingMeetingsView::calendarChanged() {
  if (isVisible()) refresh();
}

void UpcomingMeetingsView::recordingChanged() { rebuild(); }

void UpcomingMeetingsView::rebuild() {
  const NewMeetingButton button =
      newMeetingButton(m_source.isSchedulingEnabled(), m_source.access(), !m_source.writableCalendars().empty());
  m_newMeeting->setVisible(button.visible);
  m_newMeeting->setEnabled(button.enabled);

  // The body is rebuilt whole: a refresh replaces every event.
  while (QLayoutItem* item = m_body->takeAt(0)) {
    // Later, not now: the click that asked for this refresh may come from inside it.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  m_content = pageContent(m_source.access(), !m_events.empty());
  const QDateTime now = m_source.now();
  for (UpcomingEventItem& item : m_events) item.isTracked = m_source.isTracking(item.event);
  m_days = upcomingDays(m_events, now.toLocalTime().date());
  switch (m_content) {
    case PageContent::accessCard: {
      auto* card = new Surface(12, white(0.04), white(0.08));
      auto* v = new QVBoxLayout(card);
      v->setContentsMargins(16, 16, 16, 16);
      v->setSpacing(10);
      auto* titleRow = new QHBoxLayout;
      titleRow->setSpacing(6);
      titleRow->addWidget(new SymbolView(QStringLiteral("calendar.badge.exclamationmark"), 14, Qt::white, QSize(18, 18)));
      titleRow->addWidget(wrappedText(QStringLiteral("Connect your calendar to see what's coming up"),
                                      uiFont(14, FontWeight::semibold), Qt::white, Qt::AlignLeft),
                          1);
      v->addLayout(titleRow);
      v->addWidget(wrappedText(QStringLiteral("Quorvel reads the calendars of Evolution Data Server (GNOME "
                                              "Calendar, Evolution), the calendar folders of vdirsyncer and khal, "
                                              "and the folders and subscriptions listed in calendars.json, and "
                                              "shows them here."),
                               uiFont(12), secondary(), Qt::AlignLeft));
      auto* grant = new CapsuleButton(QStringLiteral("Grant Calendar Access"),
                                      CapsuleLook{{}, uiFont(12, FontWeight::medium), Qt::white, white(0.14),
                                                  QMargins(10, 4, 10, 4)});
      connect(grant, &QAbstractButton::clicked, this, &UpcomingMeetingsView::requestAccess);
      v->addWidget(grant, 0, Qt::AlignLeft);
      m_body->addWidget(card);
      break;
    }
    case PageContent::empty: {
      auto* empty = new QWidget;
      auto* v = new QVBoxLayout(empty);
      v->setContentsMargins(0, 60, 0, 60);
      v->setSpacing(8);
      v->addWidget(new SymbolView(QStringLiteral("calendar.badge.checkmark"), 32, secondary(), QSize(40, 40)), 0,
                   Qt::AlignHCenter);
      v->addWidget(plainLabel(QStringLiteral("Nothing on the next two days."), uiFont(14, FontWeight::medium),
                              Qt::white),
                   0, Qt::AlignHCenter);
      v->addWidget(plainLabel(QStringLiteral("New events appear here as your calendars sync."), uiFont(12),
                              secondary()),
                   0, Qt::AlignHCenter);
      m_body->addWidget(empty);
      break;
    }
    case PageContent::agenda: {
      auto* agenda = new QWidget;
      auto* v = new QVBoxLayout(agenda);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(22);
      const bool recording = m_source.isContinuousRecording();
      for (const UpcomingDay& day : m_days) {
        auto* section = new QVBoxLayout;
        section->setSpacing(10);
        QFont dayFont = uiFont(12, FontWeight::semibold);
        dayFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        section->addWidget(new TextLine(upper(day.title), dayFont, secondary()));
        auto* rows = new QVBoxLayout;
        rows->setSpacing(8);
        for (const UpcomingEventItem& item : day.events) {
          const CalendarEvent event = item.event;
          QPointer<UpcomingMeetingsView> self(this);
          rows->addWidget(new UpcomingEventRow(item, recording, now, [self, event] {
            // Checked again: a recording may have started since the row was drawn.
            if (self && !self->m_source.isContinuousRecording()) self->m_source.record(event);
          }));
        }
        section->addLayout(rows);
        v->addLayout(section);
      }
      m_body->addWidget(agenda);
      break;
    }
  }
}

void UpcomingMeetingsView::showEvent(QShowEvent*) {
  refresh();
  startPolling();
  scheduleDayChange();
}

void UpcomingMeetingsView::hideEvent(QHideEvent*) {
  stopPolling();
  if (m_dayTimer) kitClock().cancel(m_dayTimer);
  m_dayTimer = 0;
}

void UpcomingMeetingsView::startPolling() {
  stopPolling();
  m_pollTimer = kitClock().schedule(kPollMs, this, [this] {
    m_pollTimer = 0;
    refresh();
    startPolling();
  });
}

void UpcomingMeetingsView::stopPolling() {
  if (m_pollTimer) kitClock().cancel(m_pollTimer);
  m_pollTimer = 0;
}

void UpcomingMeetingsView::scheduleDayChange() {
  if (m_dayTimer) kitClock().cancel(m_dayTimer);
  const QDateTime now = m_source.now().toLocalTime();
  const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
  const std::int64_t wait = std::max<std::int64_t>(1000, now.msecsTo(midnight) + 1000);
  m_dayTimer = kitClock().schedule(wait, this, [this] {
    m_dayTimer = 0;
    refresh();
    scheduleDayChange();
  });
}

void UpcomingMeetingsView::requestAccess() {
  QPointer<UpcomingMeetingsView> self(this);
  detach([](QPointer<UpcomingMeetingsView> view, UpcomingSource* source) -> QCoro::Task<void> {
    co_await source->requestAccess();
    if (view) view->refresh();
  }(self, &m_source));
}

void UpcomingMeetingsView::showNewMeetingSheet() {
  if (m_sheet) return;
  QPointer<UpcomingMeetingsView> self(this);
  auto* sheet = new NewMeetingSheet(m_source, [self] {
    if (self) self->refresh();
  }, this);
  m_sheet = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

}  // namespace qv::ui::upcoming
