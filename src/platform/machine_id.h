#pragma once
// The identifier of this machine, as the at-rest encryption and the cards that show it
// need it: a 36-character upper-case UUID text that stays the same across calls and
// launches on one machine.

#include <QByteArrayView>
#include <QString>

#include <mutex>

namespace qv {

class MachineId {
public:
  virtual ~MachineId() = default;
  // Thread-safe. Never empty.
  virtual QString identifier() const = 0;
};

// The application id that keys the machine-specific hash.
inline constexpr char kMachineIdAppKey[] = "com.quorvel.app";

// HMAC-SHA-256 keyed by `appKey` over the 16 bytes of a systemd machine id (32 hex
// digits, as in /etc/machine-id), cut to 128 bits, marked as a version-4 UUID and written
// in upper case. Returns an empty string when `machineIdText` is not 32 hex digits
// (surrounding whitespace is ignored).
QString appSpecificMachineId(QByteArrayView machineIdText, QByteArrayView appKey);

// Reads the machine id on every call and hashes it, so the raw id never leaves the
// process. Where the machine id cannot be read (a container without /etc/machine-id, an
// uninitialised file), a random UUID is created once, kept in `fallbackFile` (0600, its
// folder created 0700) and returned on every later call, by this and later processes.
// Once kept, that UUID wins even when the machine id becomes readable later, so files
// sealed with it stay readable. When even that file cannot be written the random UUID is
// kept for the life of this object, so one process still reads back what it sealed.
class LinuxMachineId final : public MachineId {
public:
  explicit LinuxMachineId(QString fallbackFile, QString machineIdFile = QStringLiteral("/etc/machine-id"));
  QString identifier() const override;

private:
  QString fallbackIdentifier() const;

  QString m_fallbackFile;
  QString m_machineIdFile;
  mutable std::mutex m_lock;  // guards the fallback file and m_memoryFallback
  mutable QString m_memoryFallback;
};

}  // namespace qv
