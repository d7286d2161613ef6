#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "net_plugin/sockets/Poll.h"
#include "net_plugin/tls/cOpenSSL.h"

// One connected TCP stream, plain or TLS, shared by a reading thread and writing threads.
// The stream owns its descriptor and TLS object. Reads and writes may run at once from two
// threads; the TLS object is only ever used by one of them at a time. shutdownTransport()
// wakes a blocked reader or writer. release() gives the descriptor back once every call that
// is using it has returned, whoever still holds the stream: a call made afterwards fails as
// after shutdownTransport(), and never touches a descriptor number the system has handed out
// again. The destructor releases what is left.
namespace halyon {

class SocketStream {
 public:
  SocketStream() = default;
  explicit SocketStream(int socket) : socket_(socket) {}
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  // The descriptor, for its owner's own calls; -1 once released.
  int socket() const { return socket_.load(std::memory_order_acquire); }
  // Whether the stream speaks TLS; it stays so once released, which frees the TLS object
  // while the reading thread may still be asking.
  bool isTls() const { return tls_.load(std::memory_order_acquire); }
  // The negotiated protocol ("TLSv1.3"), or empty for a plain stream.
  std::string tlsProtocolVersion();

  // Takes over the socket (closing one held before).
  void attach(int socket);

  // Turns the stream into TLS: makes the socket non-blocking and runs the handshake as a
  // client (checking `host`) or a server, bounded by the deadline. 1 on success; otherwise
  // the failure has been printed and the stream stays plain.
  int startTlsClient(SSL_CTX* context, const std::string& host, cOpenSSL::Deadline deadline);
  int startTlsServer(SSL_CTX* context, cOpenSSL::Deadline deadline);

  // What readArrived answers when no byte has arrived yet, and readSome when none came before
  // its deadline.
  static constexpr long kNothingYet = -2;

  // Some bytes, waiting for them until the deadline (none: as long as it takes), also within a
  // TLS record that has begun to arrive: their count; 0 when the peer closed; kNothingYet once
  // the deadline passed; -1 on an error or after shutdownTransport().
  long readSome(char* buffer, std::size_t size,
                std::optional<cOpenSSL::Deadline> deadline = std::nullopt);

  // Waits until a read has something to answer: bytes or the peer's end of TLS that the TLS
  // layer already holds, or a readable socket; kTimedOut once the deadline passed. A caller
  // that waits before reading waits here, not on the socket: what the TLS layer took in
  // shows on the socket no more. kFailed once the descriptor has been released.
  SocketWait waitReadable(std::optional<cOpenSSL::Deadline> deadline);

  // Of a plain stream, the bytes that have already arrived, without waiting: their count; 0
  // when the peer closed; kNothingYet; -1 on an error or after shutdownTransport().
  long readArrived(char* buffer, std::size_t size);

  enum class WriteOutcome { kWritten, kFailed, kTimedOut };
  // Every byte, in one piece however many calls it takes, before the deadline (none: as long as
  // it takes). kFailed on an error (the peer gone, the stream shut down); kTimedOut when the
  // peer took too little in time, after which part of the bytes may have gone out. Never raises
  // SIGPIPE.
  WriteOutcome writeAllUntil(const char* data, std::size_t size,
                             std::optional<cOpenSSL::Deadline> deadline);
  // Without a deadline: true once all are out.
  bool writeAll(const char* data, std::size_t size) {
    return writeAllUntil(data, size, std::nullopt) == WriteOutcome::kWritten;
  }

  // Ends the transport both ways, once: a blocked read or write returns.
  void shutdownTransport();
  bool isShutDown() const { return shutdown_.load(std::memory_order_acquire); }
  // Ends the transport, waits for the calls using the descriptor to return, closes it and
  // frees the TLS object. Idempotent.
  void release();

 private:
  long receiveArrived(char* buffer, std::size_t size);
  int startTls(SslPtr ssl, bool client, const std::string& host, cOpenSSL::Deadline deadline);
  WriteOutcome writePlain(const char* data, std::size_t size,
                          std::optional<cOpenSSL::Deadline> deadline);
  WriteOutcome writeTls(const char* data, std::size_t size,
                        std::optional<cOpenSSL::Deadline> deadline);

  std::atomic<int> socket_{-1};
  // Held shared by every call that uses the descriptor, exclusively while it is closed.
  std::shared_mutex useMutex_;
  SslPtr ssl_;
  // Guards every use of the TLS object.
  std::mutex sslMutex_;
  // Keeps whole messages of two writers from interleaving.
  std::mutex writeMutex_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> tls_{false};
};

}  // namespace halyon
