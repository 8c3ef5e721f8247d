#include "sync/sync_key.h"

#include "base/tasks.h"
#include "sync/field_sealing.h"
#include "sync/sync_records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qv {
namespace {

constexpr char kCheckText[] = "quorvel-sync-key-check-v1";
constexpr int kSaltBytes = 16;
constexpr quint64 kMaxScryptMemory = quint64(256) * 1024 * 1024;

bool isPowerOfTwo(qint64 v) { return v > 1 && (v & (v - 1)) == 0; }

SyncKeyOutcome failure(QString message) { return {QByteArray(), std::move(message)}; }

QString storeProblem(const RecordStoreError& e) {
  return QStringLiteral("The sync store could not be reached (%1).").arg(e.message.isEmpty() ? QStringLiteral("error") : e.message);
}

struct KeyDocument {
  QByteArray salt;
  ScryptParameters params;
  SealedValue check;
};

std::optional<KeyDocument> readKeyDocument(const Record& record) {
  auto integer = [&record](const char* key) -> std::optional<qint64> {
    const RecordField* f = record.field(QLatin1String(key));
    if (!f || !std::holds_alternative<qint64>(f->value)) return std::nullopt;
    return std::get<qint64>(f->value);
  };
  const RecordField* salt = record.field(QStringLiteral("salt"));
  const RecordField* check = record.field(QStringLiteral("check"));
  const auto n = integer("scryptN"), r = integer("scryptR"), p = integer("scryptP");
  if (!salt || !std::holds_alternative<QByteArray>(salt->value) || !check ||
      !std::holds_alternative<SealedValue>(check->value) || !n || !r || !p)
    return std::nullopt;
  KeyDocument doc{std::get<QByteArray>(salt->value), ScryptParameters{*n, *r, *p}, std::get<SealedValue>(check->value)};
  if (doc.salt.size() < kSaltBytes || !doc.params.isAcceptable()) return std::nullopt;
  return doc;
}

bool opensCheck(const QByteArray& key, const SealedValue& check) {
  const std::optional<RecordValue> opened = openValue(key, QLatin1String(kSyncKeyRecordType), QLatin1String(kSyncKeyRecordName),
                                                      QStringLiteral("check"), check);
  return opened && std::holds_alternative<QString>(*opened) && std::get<QString>(*opened) == QLatin1String(kCheckText);
}

QCoro::Task<std::optional<QByteArray>> deriveOffMainThread(QString passphrase, QByteArray salt, ScryptParameters params) {
  auto worker = std::make_shared<SerialWorker>(QStringLiteral("Sync key"));
  auto work = [passphrase = std::move(passphrase), salt = std::move(salt), params] {
    auto key = deriveSyncKey(passphrase, salt, params);
    // OpenSSL would free this thread's state only after the thread has been joined, while
    // the process may already be ending; free it while the worker is still ours.
    OPENSSL_thread_stop();
    return key;
  };
  auto task = worker->run(std::move(work));
  co_return co_await task;
}

}  // namespace

bool ScryptParameters::isAcceptable() const {
  if (!isPowerOfTwo(n) || n < (qint64(1) << 10) || n > (qint64(1) << 20)) return false;
  if (r < 1 || r > 32 || p < 1 || p > 4) return false;
  return quint64(128) * quint64(n) * quint64(r) <= kMaxScryptMemory / 2;
}

std::optional<QByteArray> deriveSyncKey(const QString& passphrase, const QByteArray& salt, const ScryptParameters& params) {
  if (!params.isAcceptable() || salt.isEmpty()) return std::nullopt;
  QByteArray secret = passphrase.toUtf8();
  QByteArray key(kSyncKeyBytes, '\0');
  const int ok = EVP_PBE_scrypt(secret.constData(), std::size_t(secret.size()),
                                reinterpret_cast<const unsigned char*>(salt.constData()), std::size_t(salt.size()),
                                quint64(params.n), quint64(params.r), quint64(params.p), kMaxScryptMemory,
                                reinterpret_cast<unsigned char*>(key.data()), std::size_t(key.size()));
  OPENSSL_cleanse(secret.data(), std::size_t(secret.size()));
  if (ok != 1) return std::nullopt;
  return key;
}

QCoro::Task<SyncKeyOutcome> unlockSyncKey(RecordStore& store, QString passphrase, ScryptParameters forNewDocument) {
  if (passphrase.size() < kMinPassphraseChars)
    co_return failure(QStringLiteral("Use a passphrase of at least %1 characters.").arg(kMinPassphraseChars));
  auto statusTask = store.accountStatus();
  const AccountStatusResult status = co_await statusTask;
  if (const auto* e = std::get_if<RecordStoreError>(&status)) co_return failure(storeProblem(*e));
  if (std::get<CloudAccountStatus>(status) != CloudAccountStatus::available)
    co_return failure(QStringLiteral("The sync store is not available: check its folder or address and the login."));
  auto zoneTask = store.saveZone(syncZoneId());
  if (auto e = co_await zoneTask) co_return failure(storeProblem(*e));

  // Twice at most: when another device created the document between our read and our
  // write, its salt wins and is read on the second round.
  for (int round = 0; round < 2; ++round) {
    auto fetchTask = store.fetchRecord(syncZoneId(), QLatin1String(kSyncKeyRecordName));
    const FetchRecordResult fetched = co_await fetchTask;
    if (const auto* e = std::get_if<RecordStoreError>(&fetched)) co_return failure(storeProblem(*e));
    const std::optional<Record>& existing = std::get<std::optional<Record>>(fetched);
    if (existing) {
      const std::optional<KeyDocument> doc = readKeyDocument(*existing);
      if (!doc) co_return failure(QStringLiteral("The sync key document in the store is damaged."));
      auto derive = deriveOffMainThread(passphrase, doc->salt, doc->params);
      const std::optional<QByteArray> key = co_await derive;
      if (!key) co_return failure(QStringLiteral("The sync key could not be derived."));
      if (!opensCheck(*key, doc->check))
        co_return failure(QStringLiteral("This passphrase does not match the one the synced library was set up with."));
      co_return SyncKeyOutcome{*key, QString()};
    }
    if (round > 0) break;
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
      co_return failure(QStringLiteral("No random salt could be made."));
    auto derive = deriveOffMainThread(passphrase, salt, forNewDocument);
    const std::optional<QByteArray> key = co_await derive;
    if (!key) co_return failure(QStringLiteral("The sync key could not be derived."));
    auto sealed = sealValue(*key, QLatin1String(kSyncKeyRecordType), QLatin1String(kSyncKeyRecordName), QStringLiteral("check"),
                            RecordValue(QString::fromLatin1(kCheckText)));
    if (auto* e = std::get_if<SealError>(&sealed)) co_return failure(e->message);
    Record record(QString::fromLatin1(kSyncKeyRecordType), QString::fromLatin1(kSyncKeyRecordName));
    record.set(QStringLiteral("salt"), salt);
    record.set(QStringLiteral("scryptN"), forNewDocument.n);
    record.set(QStringLiteral("scryptR"), forNewDocument.r);
    record.set(QStringLiteral("scryptP"), forNewDocument.p);
    record.setEncrypted(QStringLiteral("check"), std::get<SealedValue>(sealed));
    ModifyRecordsRequest request;
    request.zone = syncZoneId();
    request.recordsToSave.push_back(std::move(record));
    auto saveTask = store.modifyRecords(std::move(request));
    if (auto e = co_await saveTask) co_return failure(storeProblem(e->partialErrors.empty() ? *e : e->partialErrors.front().error));
    // Read back: the document in the store decides, whoever wrote it.
  }
  co_return failure(QStringLiteral("The sync key document could not be written."));
}

}  // namespace qv
