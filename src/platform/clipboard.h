#pragma once
// The desktop clipboard, as the paste of a dictation uses it: a snapshot of
// every format, the dictated text put in its place, and the snapshot put back.
// REQUIRES: main thread.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

struct ClipboardContents {
  std::vector<std::pair<QString, QByteArray>> formats;  // MIME type and bytes, in the owner's order
  bool isEmpty() const { return formats.empty(); }
  // The "text/plain" format as UTF-8 text, none when absent.
  std::optional<QString> text() const;
  friend bool operator==(const ClipboardContents&, const ClipboardContents&) = default;
};

class Clipboard {
public:
  // Reads stop at this many formats and bytes in all: a snapshot must stay
  // small and quick even when the owner offers a large image in many encodings.
  static constexpr int kMaxSnapshotFormats = 16;
  static constexpr qsizetype kMaxSnapshotBytes = 32 * 1024 * 1024;
  // No further format is read once the snapshot has taken this long: a slow
  // owner answers each read late, and a paste waits for the whole snapshot. The
  // plain text is read first, so it is kept whenever the owner offers it.
  static constexpr qint64 kMaxSnapshotMs = 1000;

  virtual ~Clipboard() = default;
  // Every format on the clipboard (within the bounds above; formats beyond them
  // are left out), in the owner's order. Empty when the clipboard is empty or
  // cannot be read.
  virtual ClipboardContents snapshot() = 0;
  // Replaces the clipboard with `text` as plain text; false when that was
  // refused.
  virtual bool setText(const QString& text) = 0;
  // Replaces the clipboard with `contents`; empty contents clear it. False when
  // refused.
  virtual bool restore(const ClipboardContents& contents) = 0;
  // Whether another application has read the text of the last setText() since
  // that call.
  virtual bool textFetched() const = 0;
};

// The clipboard through Qt (on X11 the CLIPBOARD selection). A foreign owner's
// formats are read through Qt, which bounds each read with its own time limit;
// kMaxSnapshotMs bounds them all together.
class QtClipboard final : public Clipboard {
public:
  ClipboardContents snapshot() override;
  bool setText(const QString& text) override;
  bool restore(const ClipboardContents& contents) override;
  bool textFetched() const override;

private:
  std::shared_ptr<bool> m_fetched = std::make_shared<bool>(false);
};

}  // namespace qv
