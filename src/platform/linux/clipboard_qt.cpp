#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <map>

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
  QStringList types = data->formats();
  if (types.size() > kMaxSnapshotFormats) types.resize(kMaxSnapshotFormats);
  // The text first, then the owner's order; the result keeps the owner's order.
  const QString plain = QStringLiteral("text/plain");
  QStringList readOrder = types;
  if (readOrder.removeAll(plain) > 0) readOrder.prepend(plain);
  std::map<QString, QByteArray> read;
  qsizetype total = 0;
  QElapsedTimer elapsed;
  elapsed.start();
  for (const QString& type : readOrder) {
    if (elapsed.elapsed() >= kMaxSnapshotMs) break;
    const QByteArray bytes = data->data(type);
    if (total + bytes.size() > kMaxSnapshotBytes) continue;
    total += bytes.size();
    read.emplace(type, bytes);
  }
  for (const QString& type : types)
    if (auto it = read.find(type); it != read.end()) out.formats.emplace_back(type, std::move(it->second));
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
