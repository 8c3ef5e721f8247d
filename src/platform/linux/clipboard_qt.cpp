#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/clipboard.h"

namespace qv {

namespace {

// Marks the moment another application asks for the data (Qt reads the offered
// formats through retrieveData() to answer a selection request).
class FetchSignallingMimeData final : public QMimeData {
public:
  explicit FetchSignallingMimeData(std::shared_ptr<bool> fetched) : m_fetched(std::move(fetched)) {}

protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    *m_fetched = true;
    return QMimeData::retrieveData(mimeType, type);
  }

private:
  std::shared_ptr<bool> m_fetched;
};

QClipboard* clipboard() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

ClipboardContents QtClipboard::snapshot() {
  ClipboardContents out;
  QClipboard* board = clipboard();
  if (!board) return out;
  const QMimeData* data = board->mimeData();
  if (!data) return out;
  qsizetype total = 0;
  for (const QString& type : data->formats()) {
    if (static_cast<int>(out.formats.size()) >= kMaxSnapshotFormats) break;
    const QByteArray bytes = data->data(type);
    if (total + bytes.size() > kMaxSnapshotBytes) continue;
    total += bytes.size();
    out.formats.emplace_back(type, bytes);
  }
  return out;
}

bool QtClipboard::setText(const QString& text) {
  QClipboard* board = clipboard();
  if (!board) return false;
  // A fresh flag per text: a late read of an earlier text must not count.
  m_fetched = std::make_shared<bool>(false);
  auto* data = new FetchSignallingMimeData(m_fetched);
  data->setText(text);
  board->setMimeData(data);
  return true;
}

bool QtClipboard::restore(const ClipboardContents& contents) {
  QClipboard* board = clipboard();
  if (!board) return false;
  if (contents.isEmpty()) {
    board->clear();
    return true;
  }
  auto* data = new QMimeData;
  for (const auto& [type, bytes] : contents.formats) data->setData(type, bytes);
  board->setMimeData(data);
  return true;
}

bool QtClipboard::textFetched() const { return *m_fetched; }

}  // namespace qv
