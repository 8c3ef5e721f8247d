#include "storage/storage_crypto.h"

#include "base/settings_store.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/machine_id.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {

QByteArray sealed(const StorageCryptoContext& ctx, const QByteArray& plain) {
  const StorageSealResult r = encryptForStorage(ctx, plain);
  EXPECT_TRUE(std::holds_alternative<QByteArray>(r));
  return std::holds_alternative<QByteArray>(r) ? std::get<QByteArray>(r) : QByteArray();
}

class StorageCryptoTest : public ::testing::Test {
protected:
  StorageCryptoContext ctx() const { return StorageCryptoContext::fromSettings(m_settings, m_machine); }
  MemorySettingsStore m_settings;
  FixedMachineId m_machine;
};

TEST_F(StorageCryptoTest, BlobLayout) {
  const QByteArray plain = R"({"id":"A","text":"hello"})";
  const QByteArray a = sealed(ctx(), plain);
  const QByteArray b = sealed(ctx(), plain);
  ASSERT_EQ(a.size(), plain.size() + 32);
  EXPECT_EQ(a.left(4), QByteArray("QVE\x01", 4));
  EXPECT_NE(a.mid(4, 12), b.mid(4, 12));                       // fresh nonce
  EXPECT_NE(a.mid(16, plain.size()), b.mid(16, plain.size()));  // hence other ciphertext
  EXPECT_EQ(decryptFromStorage(ctx(), a), plain);
  EXPECT_EQ(decryptFromStorage(ctx(), b), plain);
}

TEST_F(StorageCryptoTest, KeyIsSha256OfLabelAndIdentifier) {
  EXPECT_EQ(QByteArray(kDefaultStorageKeyLabel).size(), 23);
  const QByteArray expected = QCryptographicHash::hash(
      QByteArray(kDefaultStorageKeyLabel) + m_machine.identifier().toUtf8(), QCryptographicHash::Sha256);
  EXPECT_EQ(storageEncryptionKey(ctx()), expected);
  EXPECT_EQ(storageEncryptionKey(ctx()), expected);  // stable across calls
  EXPECT_EQ(hardwareIdentifier(m_machine), m_machine.identifier());

  m_settings.setString(kStorageKeyLabelSetting, "test-label");
  EXPECT_EQ(storageEncryptionKey(ctx()),
            QCryptographicHash::hash("test-label" + m_machine.identifier().toUtf8(), QCryptographicHash::Sha256));
  m_settings.setInteger(kStorageKeyLabelSetting, 7);  // wrong kind: default label
  EXPECT_EQ(storageEncryptionKey(ctx()), expected);
}

TEST_F(StorageCryptoTest, SizeBoundaries) {
  const QByteArray one = sealed(ctx(), "x");
  ASSERT_EQ(one.size(), 33);
  EXPECT_EQ(decryptFromStorage(ctx(), one), "x");

  const QByteArray empty = sealed(ctx(), QByteArray());
  ASSERT_EQ(empty.size(), 32);
  EXPECT_EQ(decryptFromStorage(ctx(), empty), empty);  // never opened

  for (int n = 0; n < 33; ++n) {
    SCOPED_TRACE(n);
    const QByteArray shortBlob = one.left(n);  // starts with the magic from n >= 4
    EXPECT_EQ(decryptFromStorage(ctx(), shortBlob), shortBlob);
  }
}

TEST_F(StorageCryptoTest, AnyFlippedBitAfterTheMagicLeavesTheInput) {
  const QByteArray plain = R"({"title":"Weekly sync"})";
  const QByteArray blob = sealed(ctx(), plain);
  for (qsizetype i = 4; i < blob.size(); ++i) {
    for (int bit : {0, 7}) {
      QByteArray damaged = blob;
      damaged[i] = char(damaged[i] ^ (1 << bit));
      ASSERT_EQ(decryptFromStorage(ctx(), damaged), damaged) << "byte " << i << " bit " << bit;
    }
  }
  QByteArray badMagic = blob;
  badMagic[3] = 0x02;
  EXPECT_EQ(decryptFromStorage(ctx(), badMagic), badMagic);
  EXPECT_EQ(decryptFromStorage(ctx(), blob.left(blob.size() - 1)), blob.left(blob.size() - 1));
}

TEST_F(StorageCryptoTest, PlainJsonPassesThrough) {
  for (const QByteArray& json : {QByteArray("{}"), QByteArray(R"({"id":"B"})"), QByteArray(4000, ' ') + "[]",
                                 QByteArray(R"({"words":[)") + QByteArray(500, '1') + "]}"}) {
    EXPECT_EQ(decryptFromStorage(ctx(), json), json);
  }
}

TEST_F(StorageCryptoTest, OtherMachineOrLabelDoesNotOpen) {
  const QByteArray blob = sealed(ctx(), "secret transcript");
  FixedMachineId other(QStringLiteral("11111111-2222-4333-8444-555555555555"));
  EXPECT_EQ(decryptFromStorage(StorageCryptoContext::fromSettings(m_settings, other), blob), blob);

  MemorySettingsStore relabelled;
  relabelled.setString(kStorageKeyLabelSetting, "another.label.of.23.chr");
  EXPECT_EQ(decryptFromStorage(StorageCryptoContext::fromSettings(relabelled, m_machine), blob), blob);
}

TEST_F(StorageCryptoTest, NoMachineIdentifierRefusesToSeal) {
  const QByteArray blob = sealed(ctx(), "x");
  StorageCryptoContext none{QString::fromLatin1(kDefaultStorageKeyLabel), nullptr};
  EXPECT_TRUE(std::holds_alternative<StorageCryptoError>(encryptForStorage(none, "x")));
  EXPECT_EQ(decryptFromStorage(none, blob), blob);
  FixedMachineId empty{QString()};
  EXPECT_TRUE(std::holds_alternative<StorageCryptoError>(
      encryptForStorage(StorageCryptoContext::fromSettings(m_settings, empty), "x")));
}

TEST_F(StorageCryptoTest, ConcurrentUseFromManyThreads) {
  const StorageCryptoContext shared = ctx();  // read once on this thread, then copied
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const QByteArray plain = QByteArray::number(t) + ":" + QByteArray::number(i);
        const StorageSealResult r = encryptForStorage(shared, plain);
        if (!std::holds_alternative<QByteArray>(r) || decryptFromStorage(shared, std::get<QByteArray>(r)) != plain) {
          ++failures[size_t(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(StorageCryptoFallbackId, SameKeyAcrossRestarts) {
  QTemporaryDir root;
  MemorySettingsStore settings;
  const QString fallback = root.path() + "/data/Quorvel/machine-id";
  const QString unreadable = root.path() + "/no-machine-id";
  QByteArray blob;
  QString firstId;
  {
    LinuxMachineId firstRun(fallback, unreadable);
    firstId = firstRun.identifier();
    blob = sealed(StorageCryptoContext::fromSettings(settings, firstRun), "kept across launches");
  }
  LinuxMachineId secondRun(fallback, unreadable);
  EXPECT_EQ(secondRun.identifier(), firstId);
  EXPECT_EQ(decryptFromStorage(StorageCryptoContext::fromSettings(settings, secondRun), blob),
            "kept across launches");
}

}  // namespace
}  // namespace qv
