#pragma once
// At-rest encryption of the library's text records (transcript files, the dictation
// history). Blob of a P-byte plaintext, P + 32 bytes:
//   "QVE" 0x01 (4) | nonce (12, random per blob) | AES-256-GCM ciphertext (P) | tag (16)
// No additional authenticated data. Key = SHA-256(UTF-8 of label + machine identifier),
// derived on every call and kept nowhere, so a blob opens only on the machine that
// wrote it. All functions keep no state and may run on any thread at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <variant>

namespace qv {

class MachineId;
class SettingsStore;

// The setting that holds the key-derivation label; tests change it, nothing else does.
inline constexpr char kStorageKeyLabelSetting[] = "quorvel_storage_key_label";
// 23 ASCII characters, the same in every build.
inline constexpr char kDefaultStorageKeyLabel[] = "Quorvel.AtRest.Key.2026";

inline constexpr char kStorageMagic[4] = {'Q', 'V', 'E', '\x01'};
inline constexpr int kStorageNonceBytes = 12;
inline constexpr int kStorageTagBytes = 16;
inline constexpr int kStorageOverheadBytes = 4 + kStorageNonceBytes + kStorageTagBytes;

// What the functions need. The label is read once, on the thread that owns the settings
// (the main thread), so the context can then be copied to any thread. `machineId` must
// outlive every copy.
struct StorageCryptoContext {
  QString label;
  const MachineId* machineId = nullptr;

  // Label from kStorageKeyLabelSetting when that holds a non-empty string, else
  // kDefaultStorageKeyLabel.
  static StorageCryptoContext fromSettings(const SettingsStore& settings, const MachineId& machineId);
};

struct StorageCryptoError {
  QString message;
};
using StorageSealResult = std::variant<QByteArray, StorageCryptoError>;

// Seals `plaintext`; an error when the context has no machine identifier or the random
// source or the cipher fails. Writes nothing.
StorageSealResult encryptForStorage(const StorageCryptoContext& context, QByteArrayView plaintext);

// The plaintext when `input` is a blob that opens with this machine's key; otherwise
// `input` itself, unchanged (plain JSON, a damaged blob, another machine's blob, anything
// shorter than 33 bytes). Never fails.
QByteArray decryptFromStorage(const StorageCryptoContext& context, const QByteArray& input);

// The 32-byte key; empty when the context has no machine identifier, since a key from
// the label alone would open on every machine.
QByteArray storageEncryptionKey(const StorageCryptoContext& context);

// The machine identifier that the key uses.
QString hardwareIdentifier(const MachineId& machineId);

}  // namespace qv
