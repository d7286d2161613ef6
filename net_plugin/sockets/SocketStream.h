#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "net_plugin/tls/cOpenSSL.h"

// One connected TCP stream, plain or TLS, shared by a reading thread and writing threads.
// The stream owns its descriptor and TLS object. Reads and writes may run at once from two
// threads; the TLS object is only ever used by one of them at a time. shutdownTransport()
// wakes a blocked reader or writer; the descriptor is closed once, by the destructor, after
// the owner has joined every thread that used it.
namespace halyon {

class SocketStream {
 public:
  SocketStream() = default;
  explicit SocketStream(int socket) : socket_(socket) {}
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int socket() const { return socket_; }
  bool isTls() const { return ssl_ != nullptr; }
  // The negotiated protocol ("TLSv1.3"), or empty for a plain stream.
  std::string tlsProtocolVersion();

  // Takes over the socket (closing one held before).
  void attach(int socket);

  // Turns the stream into TLS: makes the socket non-blocking and runs the handshake as a
  // client (checking `host`) or a server, bounded by the deadline. 1 on success; otherwise
  // the failure has been printed and the stream stays plain.
  int startTlsClient(SSL_CTX* context, const std::string& host, cOpenSSL::Deadline deadline);
  int startTlsServer(SSL_CTX* context, cOpenSSL::Deadline deadline);

  // Some bytes: their count; 0 when the peer closed; -1 on an error or after
  // shutdownTransport().
  long readSome(char* buffer, std::size_t size);

  // What readArrived answers when no byte has arrived yet.
  static constexpr long kNothingYet = -2;
  // Of a plain stream, the bytes that have already arrived, without waiting: their count; 0
  // when the peer closed; kNothingYet; -1 on an error or after shutdownTransport().
  long readArrived(char* buffer, std::size_t size);

  // Every byte, in one piece however many calls it takes: true once all are out; false on an
  // error (the peer gone, the stream shut down). Never raises SIGPIPE.
  bool writeAll(const char* data, std::size_t size);

  // Ends the transport both ways, once: a blocked read or write returns.
  void shutdownTransport();
  bool isShutDown() const { return shutdown_.load(std::memory_order_acquire); }

 private:
  int startTls(SslPtr ssl, bool client, const std::string& host, cOpenSSL::Deadline deadline);
  bool writePlain(const char* data, std::size_t size);
  bool writeTls(const char* data, std::size_t size);

  int socket_ = -1;
  SslPtr ssl_;
  // Guards every use of the TLS object.
  std::mutex sslMutex_;
  // Keeps whole messages of two writers from interleaving.
  std::mutex writeMutex_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace halyon
