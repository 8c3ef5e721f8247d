// The shortcut recorder: what a key press records, how a shortcut reads, and the button's
// recording with the store and the desktop grab following at once.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/global_shortcuts.h"
#include "app/shortcut_recorder.h"
#include "base/settings_store.h"
#include "platform/fake/fake_key_grabber.h"

namespace qv::qt_shortcut_recorder_test {
namespace {

using namespace modifier_flags;

TEST(ShortcutRecorder, KeyPressesAndTheirText) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    std::optional<KeyShortcut> want;
    const char* text;
  };
  const Case cases[] = {
      {"control and a letter", Qt::Key_R, Qt::ControlModifier, KeyShortcut{15, kControl}, "Ctrl+R"},
      {"shift only adds", Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, KeyShortcut{17, kControl | kShift},
       "Ctrl+Shift+T"},
      {"alt and a digit", Qt::Key_1, Qt::AltModifier, KeyShortcut{18, kOption}, "Alt+1"},
      {"super and space", Qt::Key_Space, Qt::MetaModifier, KeyShortcut{49, kCommand}, "Meta+Space"},
      {"a function key alone", Qt::Key_F5, Qt::NoModifier, KeyShortcut{96, 0}, "F5"},
      {"a bare letter would steal typing", Qt::Key_R, Qt::NoModifier, std::nullopt, ""},
      {"shift and a letter would too", Qt::Key_R, Qt::ShiftModifier, std::nullopt, ""},
      {"a modifier on its own", Qt::Key_Control, Qt::ControlModifier, std::nullopt, ""},
      {"a key without a Mac key code", Qt::Key_Launch0, Qt::ControlModifier, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = shortcutFromKeyPress(c.key, c.mods);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(shortcutText(got).toStdString(), c.text);
  }
  EXPECT_TRUE(shortcutText(KeyShortcut{0x7fff, kControl}).isEmpty());
}

class RecorderTest : public ::testing::Test {
protected:
  RecorderTest() : m_shortcuts(m_settings, &m_grabber) {
    m_shortcuts.store().declare("toggleRecording", KeyShortcut{15, kControl});
    m_shortcuts.onKeyDown("toggleRecording", [this] { ++m_pressed; });
  }
  MemorySettingsStore m_settings;
  FakeKeyGrabber m_grabber;
  GlobalShortcuts m_shortcuts;
  int m_pressed = 0;
};

TEST_F(RecorderTest, RecordsStoresAndGrabsTheNewKey) {
  ShortcutRecorder recorder(m_shortcuts, "toggleRecording");
  QSignalSpy changed(&recorder, &ShortcutRecorder::shortcutChanged);
  EXPECT_EQ(recorder.text(), "Ctrl+R");

  recorder.click();
  ASSERT_TRUE(recorder.isRecording());
  QTest::keyClick(&recorder, Qt::Key_T);  // refused alone: still recording
  QTest::keyClick(&recorder, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_TRUE(recorder.isRecording());
  QTest::keyClick(&recorder, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(recorder.text(), "Ctrl+Shift+T");
  EXPECT_EQ(m_shortcuts.store().storedShortcut("toggleRecording"), (KeyShortcut{17, kControl | kShift}));
  EXPECT_FALSE(m_grabber.press({15, kControl}));  // the old key is let go
  EXPECT_TRUE(m_grabber.press({17, kControl | kShift}));
  EXPECT_EQ(m_pressed, 1);
}

TEST_F(RecorderTest, EscapeCancelsAndBackspaceGoesBackToTheDefault) {
  m_shortcuts.store().setShortcut("toggleRecording", KeyShortcut{17, kControl});
  m_shortcuts.refresh();
  ShortcutRecorder recorder(m_shortcuts, "toggleRecording");
  QSignalSpy changed(&recorder, &ShortcutRecorder::shortcutChanged);

  recorder.click();
  QTest::keyClick(&recorder, Qt::Key_Escape);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(recorder.text(), "Ctrl+T");

  recorder.click();
  QTest::keyClick(&recorder, Qt::Key_Backspace);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(m_shortcuts.store().storedShortcut("toggleRecording").has_value());
  EXPECT_EQ(recorder.text(), "Ctrl+R");
  EXPECT_TRUE(m_grabber.press({15, kControl}));
}

}  // namespace
}  // namespace qv::qt_shortcut_recorder_test
