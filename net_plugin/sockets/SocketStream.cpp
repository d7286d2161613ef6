/*
 * Wraps one socket, plain or after a TLS handshake, for a reading thread and writing threads at
 * once. Calls that use the descriptor hold useMutex_ shared, while attach and release hold it
 * exclusively to swap or close it. sslMutex_ guards every use of the TLS object, and writeMutex_
 * keeps writes from interleaving. shutdownTransport shuts the socket down, which wakes any waiting
 * call so that release can take its exclusive lock. Reads and writes wait through waitForSocket up
 * to an optional deadline and report a timeout apart from a failure.
 */
#include "net_plugin/sockets/SocketStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <openssl/err.h>

namespace halyon {
namespace {

// Keeps the other status flags and adds O_NONBLOCK; false when either fcntl call fails.
bool setNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// SSL_read and SSL_write take an int length, so a larger request is served over several passes of
// the calling loop.
int chunkSize(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

SocketStream::~SocketStream() {
  if (ssl_ && !isShutDown()) {
    // A polite close_notify when the stream was not torn down; it never waits.
    std::lock_guard lock(sslMutex_);
    SSL_shutdown(ssl_.get());
  }
  ssl_.reset();
  if (socket_ >= 0) ::close(socket_);
}

void SocketStream::release() {
  shutdownTransport();
  // Every call that uses the descriptor holds useMutex_ shared; once the shutdown has woken
  // them, they return and let this through.
  std::unique_lock use(useMutex_);
  {
    // sslMutex_ is taken as well, because tlsProtocolVersion reads ssl_ under that lock alone,
    // without the use lock.
    std::lock_guard lock(sslMutex_);
    ssl_.reset();
  }
  // Exchanging in -1 means a second release closes nothing, and every later call sees socket_ < 0
  // and fails at once.
  if (const int socket = socket_.exchange(-1, std::memory_order_acq_rel); socket >= 0) {
    ::close(socket);
  }
}

std::string SocketStream::tlsProtocolVersion() {
  std::lock_guard lock(sslMutex_);
  return ssl_ ? SSL_get_version(ssl_.get()) : std::string();
}

void SocketStream::attach(int socket) {
  std::unique_lock use(useMutex_);
  // Held exclusively so that no read or write is still using the old descriptor; a descriptor
  // already held is closed and replaced.
  if (const int held = socket_.exchange(socket); held >= 0) ::close(held);
}

int SocketStream::startTlsClient(SSL_CTX* context, const std::string& host,
                                 cOpenSSL::Deadline deadline) {
  std::shared_lock use(useMutex_);
  return startTls(cOpenSSL::newSSL(context, socket_), true, host, deadline);
}

int SocketStream::startTlsServer(SSL_CTX* context, cOpenSSL::Deadline deadline) {
  std::shared_lock use(useMutex_);
  return startTls(cOpenSSL::newSSL(context, socket_), false, std::string(), deadline);
}

int SocketStream::startTls(SslPtr ssl, bool client, const std::string& host,
                           cOpenSSL::Deadline deadline) {
  // The handshake runs on a non-blocking socket so that it can give up at the deadline; any
  // failure here prints OpenSSL's error queue and returns -1.
  if (!ssl || socket_ < 0 || !setNonBlocking(socket_)) {
    cOpenSSL::printErrors();
    return -1;
  }
  const int result =
      client ? cOpenSSL::connect(ssl.get(), host, deadline) : cOpenSSL::accept(ssl.get(), deadline);
  // Only a completed handshake stores ssl_ and sets tls_; otherwise the SSL object is not kept and
  // the stream stays plain.
  if (result != 1) return result;
  std::lock_guard lock(sslMutex_);
  ssl_ = std::move(ssl);
  tls_.store(true, std::memory_order_release);
  return 1;
}

long SocketStream::readSome(char* buffer, std::size_t size,
                            std::optional<cOpenSSL::Deadline> deadline) {
  std::shared_lock use(useMutex_);
  if (socket_ < 0) return -1;
  // Plain path: take what has arrived, otherwise wait for POLLIN and try again; a timeout returns
  // kNothingYet, which is distinct from 0 for the peer's end and -1 for failure.
  if (!ssl_) {
    for (;;) {
      const long read = receiveArrived(buffer, size);
      if (read != kNothingYet) return read;
      switch (waitForSocket(socket_, POLLIN, deadline)) {
        case SocketWait::kReady: break;
        case SocketWait::kTimedOut: return kNothingYet;
        case SocketWait::kFailed: return -1;
      }
    }
  }
  for (;;) {
    int read = 0;
    int error = SSL_ERROR_NONE;
    {
      std::lock_guard lock(sslMutex_);
      // SSL_get_error consults the thread's error queue, so a stale entry left by an earlier call
      // would be misread as this call's error.
      ERR_clear_error();
      read = SSL_read(ssl_.get(), buffer, chunkSize(size));
      if (read <= 0) {
        error = SSL_get_error(ssl_.get(), read);
      } else {
        // One record is at most 16 KiB: gather what has already arrived, so the reader hands
        // on large pieces instead of waking its consumer once per record. A gathering read
        // that meets the peer's close_notify stops there; the TLS object keeps the end, and
        // the next read answers it at once.
        std::size_t gathered = static_cast<std::size_t>(read);
        while (gathered < size) {
          ERR_clear_error();
          const int more = SSL_read(ssl_.get(), buffer + gathered, chunkSize(size - gathered));
          if (more <= 0) break;
          gathered += static_cast<std::size_t>(more);
        }
        ERR_clear_error();
        return static_cast<long>(gathered);
      }
    }
    // ZERO_RETURN is the peer's close_notify, reported as an orderly end of stream.
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // The TLS lock was released before this wait, so a writer can use the TLS object while the
    // reader sleeps.
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0 || isShutDown()) return -1;
    // The rest of a record that has begun to arrive is awaited no longer than anything else.
    switch (waitForSocket(socket_, events, deadline)) {
      case SocketWait::kReady: break;
      case SocketWait::kTimedOut: return kNothingYet;
      case SocketWait::kFailed: return -1;
    }
  }
}

SocketWait SocketStream::waitReadable(std::optional<cOpenSSL::Deadline> deadline) {
  std::shared_lock use(useMutex_);
  if (socket_ < 0) return SocketWait::kFailed;
  {
    std::lock_guard lock(sslMutex_);
    // Bytes already decrypted inside the TLS object, or a close_notify already received, leave
    // nothing on the socket for poll to see; both count as ready at once.
    if (ssl_ && (SSL_has_pending(ssl_.get()) == 1 ||
                 (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0)) {
      return SocketWait::kReady;
    }
  }
  return waitForSocket(socket_, POLLIN, deadline);
}

long SocketStream::readArrived(char* buffer, std::size_t size) {
  std::shared_lock use(useMutex_);
  return socket_ < 0 ? -1 : receiveArrived(buffer, size);
}

long SocketStream::receiveArrived(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t read = ::recv(socket_, buffer, size, MSG_DONTWAIT);
    // Once isShutDown holds, an empty read or EAGAIN becomes -1, so the caller neither takes it
    // for the peer's end nor waits again.
    if (read >= 0) return isShutDown() && read == 0 ? -1 : static_cast<long>(read);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return isShutDown() ? -1 : kNothingYet;
    if (errno != EINTR) return -1;
  }
}

SocketStream::WriteOutcome SocketStream::writeAllUntil(const char* data, std::size_t size,
                                                       std::optional<cOpenSSL::Deadline> deadline) {
  std::shared_lock use(useMutex_);
  if (socket_ < 0) return WriteOutcome::kFailed;
  // Taken inside the use lock, so each write's bytes reach the socket in one piece even when
  // several threads write.
  std::lock_guard lock(writeMutex_);
  return ssl_ ? writeTls(data, size, deadline) : writePlain(data, size, deadline);
}

SocketStream::WriteOutcome SocketStream::writePlain(const char* data, std::size_t size,
                                                    std::optional<cOpenSSL::Deadline> deadline) {
  // With a deadline without blocking, so that a peer that stops reading holds the writer only
  // until then, waiting for room in poll; without one the send itself waits.
  const int flags = deadline ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL;
  while (size > 0) {
    const ssize_t written = ::send(socket_, data, size, flags);
    if (written >= 0) {
      // A partial send advances the position: of 10,000 bytes with 6,000 accepted, the next pass
      // sends the remaining 4,000.
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || isShutDown()) return WriteOutcome::kFailed;
    switch (waitForSocket(socket_, POLLOUT, deadline)) {
      case SocketWait::kReady: break;
      case SocketWait::kTimedOut: return WriteOutcome::kTimedOut;
      case SocketWait::kFailed: return WriteOutcome::kFailed;
    }
  }
  return WriteOutcome::kWritten;
}

SocketStream::WriteOutcome SocketStream::writeTls(const char* data, std::size_t size,
                                                  std::optional<cOpenSSL::Deadline> deadline) {
  using namespace std::chrono_literals;
  while (size > 0) {
    // Checked before each chunk, so a shutdown ends a long write between passes.
    if (isShutDown()) return WriteOutcome::kFailed;
    int written = 0;
    int error = SSL_ERROR_NONE;
    {
      std::lock_guard lock(sslMutex_);
      ERR_clear_error();
      // The lock covers only this call, so the reading thread can run SSL_read between passes.
      written = SSL_write(ssl_.get(), data, chunkSize(size));
      if (written <= 0) error = SSL_get_error(ssl_.get(), written);
    }
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      switch (waitForSocket(socket_, POLLOUT, deadline)) {
        case SocketWait::kReady: break;
        case SocketWait::kTimedOut: return WriteOutcome::kTimedOut;
        case SocketWait::kFailed: return WriteOutcome::kFailed;
      }
    } else if (error == SSL_ERROR_WANT_READ) {
      // The deadline is checked here because the short wait below ignores its own result and would
      // otherwise retry past it.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return WriteOutcome::kTimedOut;
      // The reading thread consumes what arrives; look again shortly.
      waitForSocket(socket_, POLLIN, std::chrono::steady_clock::now() + 10ms);
    } else {
      return WriteOutcome::kFailed;
    }
  }
  return WriteOutcome::kWritten;
}

void SocketStream::shutdownTransport() {
  // The exchange lets only the first call shut the socket down; later calls return at once.
  if (shutdown_.exchange(true, std::memory_order_acq_rel)) return;
  std::shared_lock use(useMutex_);
  // SHUT_RDWR wakes threads blocked in poll, recv or send on this socket, so they drop their
  // shared use lock.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace halyon
