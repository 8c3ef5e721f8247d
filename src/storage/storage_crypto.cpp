#include "storage/storage_crypto.h"

#include "base/settings_store.h"
#include "platform/machine_id.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>

namespace qv {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }

// EVP takes int lengths; larger inputs go through in pieces.
constexpr qsizetype kChunk = 1 << 30;

bool cryptAll(EVP_CIPHER_CTX* ctx, bool encrypt, const char* in, qsizetype len, char* out) {
  while (len > 0) {
    const int n = static_cast<int>(std::min(len, kChunk));
    int produced = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, bytes(out), &produced, bytes(in), n)
                           : EVP_DecryptUpdate(ctx, bytes(out), &produced, bytes(in), n);
    if (ok != 1 || produced != n) return false;  // GCM is a stream mode: out == in
    in += n;
    out += n;
    len -= n;
  }
  return true;
}

void wipe(QByteArray& key) { OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size())); }

}  // namespace

StorageCryptoContext StorageCryptoContext::fromSettings(const SettingsStore& settings, const MachineId& machineId) {
  QString label = settings.stringValue(QString::fromLatin1(kStorageKeyLabelSetting)).value_or(QString());
  if (label.isEmpty()) label = QString::fromLatin1(kDefaultStorageKeyLabel);
  return StorageCryptoContext{std::move(label), &machineId};
}

QString hardwareIdentifier(const MachineId& machineId) { return machineId.identifier(); }

QByteArray storageEncryptionKey(const StorageCryptoContext& context) {
  if (!context.machineId) return {};
  const QString id = hardwareIdentifier(*context.machineId);
  if (id.isEmpty()) return {};
  QByteArray material = (context.label + id).toUtf8();
  QByteArray key(SHA256_DIGEST_LENGTH, '\0');
  SHA256(bytes(material.constData()), static_cast<size_t>(material.size()), bytes(key.data()));
  wipe(material);
  return key;
}

StorageSealResult encryptForStorage(const StorageCryptoContext& context, QByteArrayView plaintext) {
  const qsizetype p = plaintext.size();
  QByteArray blob(p + kStorageOverheadBytes, Qt::Uninitialized);
  std::copy(kStorageMagic, kStorageMagic + 4, blob.data());
  char* nonce = blob.data() + 4;
  char* cipher = nonce + kStorageNonceBytes;
  char* tag = cipher + p;
  if (RAND_bytes(bytes(nonce), kStorageNonceBytes) != 1) {
    return StorageCryptoError{QStringLiteral("no random nonce for the encryption")};
  }
  QByteArray key = storageEncryptionKey(context);
  if (key.size() != SHA256_DIGEST_LENGTH) return StorageCryptoError{QStringLiteral("no machine identifier for the key")};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int finalLen = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kStorageNonceBytes, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key.constData()), bytes(nonce)) == 1 &&
                  cryptAll(ctx.get(), true, plaintext.data(), p, cipher) &&
                  EVP_EncryptFinal_ex(ctx.get(), bytes(tag), &finalLen) == 1 && finalLen == 0 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kStorageTagBytes, tag) == 1;
  wipe(key);
  if (!ok) return StorageCryptoError{QStringLiteral("the encryption failed")};
  return blob;
}

QByteArray decryptFromStorage(const StorageCryptoContext& context, const QByteArray& input) {
  // 32 bytes would be an empty ciphertext; such a blob is never opened.
  if (input.size() < kStorageOverheadBytes + 1) return input;
  if (!input.startsWith(QByteArrayView(kStorageMagic, 4))) return input;
  const char* nonce = input.constData() + 4;
  const char* cipher = nonce + kStorageNonceBytes;
  const qsizetype p = input.size() - kStorageOverheadBytes;
  const char* tag = cipher + p;

  QByteArray key = storageEncryptionKey(context);
  if (key.size() != SHA256_DIGEST_LENGTH) return input;
  QByteArray plain(p, Qt::Uninitialized);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The tag is only read by the control call; OpenSSL takes it as non-const.
  QByteArray tagCopy(tag, kStorageTagBytes);
  int finalLen = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kStorageNonceBytes, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key.constData()), bytes(nonce)) == 1 &&
                  cryptAll(ctx.get(), false, cipher, p, plain.data()) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kStorageTagBytes, tagCopy.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), bytes(plain.data() + p), &finalLen) == 1;
  wipe(key);
  if (!ok) {
    // Unauthenticated output must not linger in freed memory.
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    return input;
  }
  return plain;
}

}  // namespace qv
