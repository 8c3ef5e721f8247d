#pragma once
// A clipboard in memory. fetchText() plays the target application reading a
// paste.

#include "platform/clipboard.h"

namespace qv {

class MemoryClipboard final : public Clipboard {
public:
  ClipboardContents contents;
  bool refuseSetText = false;
  bool refuseRestore = false;
  int setTextCalls = 0;
  int restoreCalls = 0;
  int snapshotCalls = 0;

  ClipboardContents snapshot() override {
    ++snapshotCalls;
    return contents;
  }
  bool setText(const QString& text) override {
    ++setTextCalls;
    m_fetched = false;
    if (refuseSetText) return false;
    contents = ClipboardContents{{{QStringLiteral("text/plain"), text.toUtf8()}}};
    return true;
  }
  bool restore(const ClipboardContents& c) override {
    ++restoreCalls;
    if (refuseRestore) return false;
    contents = c;
    return true;
  }
  bool textFetched() const override { return m_fetched; }

  // What a paste would insert now.
  QString fetchText() {
    m_fetched = true;
    return contents.text().value_or(QString());
  }
  static ClipboardContents textContents(const QString& text) {
    return ClipboardContents{{{QStringLiteral("text/plain"), text.toUtf8()}}};
  }

private:
  bool m_fetched = false;
};

}  // namespace qv
