/*
 * Gives OpenSSL a BIO whose reads and writes go straight to a socket descriptor with recv and
 * send. The descriptor is kept in the BIO's data pointer, and one method table made on first use
 * serves every such BIO. Retry flags follow errno, so SSL_get_error can report want-read or
 * want-write to a caller that then polls the socket.
 */
#include "net_plugin/tls/SocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace halyon {
namespace {

// The descriptor travels as an integer cast into the BIO's data pointer by newSocketBio.
int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool isRetryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int bioWrite(BIO* bio, const char* data, int size) {
  // Flags from an earlier call are cleared so a success or a hard failure is not taken for a
  // retry.
  BIO_clear_retry_flags(bio);
  const ssize_t written = ::send(socketOf(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  // EAGAIN, EWOULDBLOCK and EINTR mark the write as retryable; any other failure stays final.
  if (written < 0 && isRetryable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(written);
}

int bioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  // A return of 0 (the peer closed) sets no retry flag, so OpenSSL sees the end of input.
  const ssize_t read = ::recv(socketOf(bio), buffer, static_cast<size_t>(size), 0);
  if (read < 0 && isRetryable(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(read);
}

int bioPuts(BIO* bio, const char* text) {
  size_t length = 0;
  while (text[length] != '\0' && length < INT_MAX) ++length;
  return bioWrite(bio, text, static_cast<int>(length));
}

long bioControl(BIO* bio, int command, long, void* pointer) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    // This answer is what lets SSL_get_fd find the descriptor, as the handshake loop needs for
    // polling.
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = socketOf(bio);
      return socketOf(bio);
    default:
      return 0;
  }
}

int bioCreate(BIO* bio) {
  // A BIO that is not marked initialised refuses reads and writes.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socketMethod() {
  // Made once and kept for the life of the process: BIOs in use point at it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "halyon socket");
    // A failed method table stays null for the life of the process, and newSocketBio then answers
    // null.
    if (m == nullptr) return m;
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_puts(m, bioPuts);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

}  // namespace

BIO* newSocketBio(int socket) {
  const BIO_METHOD* method = socketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  return bio;
}

}  // namespace halyon
