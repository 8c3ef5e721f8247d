#include "platform/linux/journal_log_sink.h"

#include "platform/fd_write.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace qv {
namespace {

// Fills `address` for `path`; false when the path does not fit.
bool unixAddress(const QString& path, sockaddr_un* address, socklen_t* length) {
  const QByteArray encoded = QFile::encodeName(path);
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
  *length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(encoded.size()) + 1);
  return true;
}

bool writeAll(int fd, const QByteArray& data) { return writeAllToFd(fd, data.constData(), size_t(data.size())); }

void appendField(QByteArray& entry, const char* name, const QByteArray& value) {
  entry += name;
  if (!value.contains('\n') && !value.contains('\0')) {
    entry += '=';
    entry += value;
  } else {
    // Binary form: the name, a newline, the length as 64-bit little endian, the bytes.
    entry += '\n';
    quint64 size = quint64(value.size());
    char bytes[8];
    for (char& b : bytes) {
      b = char(size & 0xff);
      size >>= 8;
    }
    entry.append(bytes, 8);
    entry += value;
  }
  entry += '\n';
}

class JournalSink final : public SystemLogSink {
public:
  JournalSink(const QString& socketPath, int errorFd) : m_errorFd(errorFd) {
    m_haveAddress = unixAddress(socketPath, &m_address, &m_addressLength);
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~JournalSink() override {
    if (m_fd >= 0) ::close(m_fd);
  }

  void writeInfo(const QString& message) override {
    if (send(journalEntry(message))) return;
    // The journal went away or refused the entry: standard error rather than nothing.
    std::lock_guard<std::mutex> guard(m_errorLock);
    writeAll(m_errorFd, message.toUtf8() + '\n');
  }

private:
  bool send(const QByteArray& entry) const {
    if (m_fd < 0 || !m_haveAddress) return false;
    // Unconnected, so a restarted journal (a new socket at the same path) is found again.
    // Below the default socket buffer of every common system; beyond it a datagram
    // would be refused anyway.
    constexpr qsizetype kLargestDatagram = 128 * 1024;
    if (entry.size() > kLargestDatagram) return sendAsMemoryFile(entry);
    const auto* to = reinterpret_cast<const sockaddr*>(&m_address);
    for (;;) {
      if (::sendto(m_fd, entry.constData(), size_t(entry.size()), MSG_NOSIGNAL, to, m_addressLength) >= 0)
        return true;
      if (errno == EINTR) continue;
      if (errno == EMSGSIZE || errno == ENOBUFS) return sendAsMemoryFile(entry);
      return false;
    }
  }

  // The protocol's way for entries beyond a datagram: a sealed memory file passed along.
  bool sendAsMemoryFile(const QByteArray& entry) const {
    const int file = ::memfd_create("quorvel-journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return false;
    bool sent = false;
    if (writeAll(file, entry) &&
        ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr header{};
      header.msg_name = const_cast<sockaddr_un*>(&m_address);
      header.msg_namelen = m_addressLength;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &file, sizeof(int));
      for (;;) {
        if (::sendmsg(m_fd, &header, MSG_NOSIGNAL) >= 0) {
          sent = true;
          break;
        }
        if (errno != EINTR) break;
      }
    }
    ::close(file);
    return sent;
  }

  int m_fd = -1;
  int m_errorFd;
  bool m_haveAddress = false;
  sockaddr_un m_address{};
  socklen_t m_addressLength = 0;
  std::mutex m_errorLock;
};

}  // namespace

bool journalSocketAnswers(const QString& socketPath) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!unixAddress(socketPath, &address, &length)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file left by a journal that has ended refuses the connection.
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return answers;
}

QByteArray journalEntry(const QString& message) {
  QByteArray entry;
  appendField(entry, "PRIORITY", QByteArrayLiteral("6"));
  appendField(entry, "SYSLOG_FACILITY", QByteArrayLiteral("1"));
  appendField(entry, "SYSLOG_IDENTIFIER", QByteArray(kSystemLogIdentifier));
  appendField(entry, "SYSLOG_PID", QByteArray::number(qint64(::getpid())));
  appendField(entry, "MESSAGE", message.toUtf8());
  return entry;
}

std::unique_ptr<SystemLogSink> makeJournalLogSink(const QString& socketPath, int errorFd) {
  return std::make_unique<JournalSink>(socketPath, errorFd);
}

}  // namespace qv
