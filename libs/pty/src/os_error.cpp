// Operating-system error texts (plain and structured) and the owned file descriptor.
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pty/pty.hpp"

namespace pty {
namespace {

std::string description(int code) {
  // strerrordesc_np is thread-safe and, unlike strerror, never formats into a shared buffer.
  if (const char* text = strerrordesc_np(code)) return text;
  return "Unknown error " + std::to_string(code);
}

// The broad category of an error number, named as callers that match on kinds expect.
const char* kind_name(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";  // EWOULDBLOCK has the same value on Linux
    case EINVAL:
      return "InvalidInput";
    case EINTR:
      return "Interrupted";
    case EPIPE:
      return "BrokenPipe";
    case ENOSYS:
    case EOPNOTSUPP:
      return "Unsupported";  // ENOTSUP has the same value on Linux
    case ENOMEM:
      return "OutOfMemory";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case EBUSY:
      return "ResourceBusy";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case ENOSPC:
      return "StorageFull";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    case ESPIPE:
      return "NotSeekable";
    case EFBIG:
      return "FileTooLarge";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EDEADLK:
      return "Deadlock";
    case EXDEV:
      return "CrossesDevices";
    case EMLINK:
      return "TooManyLinks";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case E2BIG:
      return "ArgumentListTooLong";
    case ETIMEDOUT:
      return "TimedOut";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    default:
      return "Uncategorized";
  }
}

// The message is shown as a quoted string; escape what would break the quoting.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string OsError::text() const {
  return description(code) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::structured() const {
  return "Os { code: " + std::to_string(code) + ", kind: " + kind_name(code) +
         ", message: " + quoted(description(code)) + " }";
}

Fd::~Fd() { reset(); }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace pty
