#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fmx/FMX.h"
#include "net_plugin/connections/DataQue.h"
#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/scripts/ScheduledScripts.h"
#include "net_plugin/sockets/SocketStream.h"
#include "net_plugin/tls/cOpenSSL.h"

// One open TCP stream, plain or TLS, opened by the plug-in or accepted by a server. A receive
// thread moves every byte that arrives into the queue; a handler thread, when the connection
// has handler scripts or belongs to a server, queues the open, data and close scripts for the
// host's idle calls. Scripts take data with receiveData. On a plain stream a receive that has
// run out of bytes reads the next ones into the queue itself, in turn with the receive thread,
// so that a steady stream is read where it is taken instead of being handed between threads.
//
// Shared ownership: the registry holds the connection, and whoever found it keeps it alive
// while using it. close() ends the transport, gives its descriptor back, wakes every wait and
// joins both threads; it is idempotent and safe from any thread but the connection's own. What
// is left, the record (id, addresses, ended state), stays readable to whoever holds it.
namespace halyon {

class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs one command line of a server connection without a data handler.
  using CommandExecutor = std::function<void(Connection& connection, const fmx::Text& line)>;

  Connection(int sslVersion, cOpenSSL::Certificates certificates, bool ssl);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to host:port (IPv4), with TLS when the connection was made for it, within
  // `timeout` seconds (60 below 1) for the connect and again for the handshake, and by
  // `callDeadline` at the latest when one is given (a call that bounds all it does). Returns
  // the new id, or kErrAddressInUse, kErrHostNotFound, kErrTimedOut, kErrConnectionRefused or
  // kErrTlsHandshake. With a handler, starts the handler thread; the caller starts the receive
  // thread and registers the connection.
  int connectTo(const std::string& host, int port, int protocol, int encoding,
                const fmx::Text& terminator, bool terminatorGiven, int timeout, int idle,
                const fmx::Text& fileName, const fmx::Text& dataHandler,
                const fmx::Text& closeHandler,
                std::optional<Clock::time_point> callDeadline = std::nullopt);

  // Takes over an accepted socket (a server's connection); its TLS handshake runs separately.
  void adoptSocket(int socket) { stream.attach(socket); }
  // For an adopted socket whose peer speaks TLS: the handler thread runs the server handshake
  // first, bounded by the connection's timeout, and the receive thread reads only once it
  // succeeded. A failed handshake finishes the connection without running any handler. The
  // connection keeps its own reference to the context. Call before starting the threads.
  void acceptTlsOnHandlerThread(SSL_CTX* context);

  // False when the thread could not be started.
  bool StartRecvThread();
  bool StartHandlerThread();

  // Sends data and terminator (the given one, else the connection's: its default terminator
  // when it has the default rule), within the connection's timeout (60 seconds below 1).
  // Encoding -1 is the connection's. Returns the number of bytes sent, kErrBadHex (nothing
  // sent), kErrSendFailed, or kErrSendTimedOut when the peer did not take the bytes in time:
  // part of them may have gone out, so the connection ends (as if the peer had closed).
  long sendData(const fmx::Text& data, const fmx::Text& terminator, bool terminatorGiven,
                int encoding);
  // The same, before the deadline instead.
  long sendData(const fmx::Text& data, const fmx::Text& terminator, bool terminatorGiven,
                int encoding, Clock::time_point deadline);

  // Takes the data before the next terminator (the given one, where the empty text means
  // none; else the connection's effective terminator, as the handler thread uses it), waiting
  // up to `timeout` seconds from the call; 0 does not wait. Encoding and timeout -1 are the
  // connection's. Returns the count of data bytes taken (everything queued once the connection
  // finished; when no terminator applies, what is queued up to the last whole character, the
  // rest of a character left for the next), or kErrBadHex, kErrFinished, kErrTimedOut. A full
  // queue without the terminator holds a line longer than the queue, which no terminator can
  // end: it answers at once with what is queued, up to the last whole character and short of a
  // tail that may begin the terminator, and reading goes on; the same for a full queue when no
  // terminator applies.
  long receiveData(fmx::Text& out, const fmx::Text& terminator, bool terminatorGiven, int encoding,
                   int timeout);

  // Changes the encoding; the handler thread looks for lines in the new one from now on.
  void setEncoding(int value);

  // Ends the transport, clears the queue and marks the connection finished; the reaper frees
  // it later.
  void disconnect();
  bool isReady() const { return !finished.load(std::memory_order_acquire); }
  // Idempotent; returns once both threads have ended (unless called from one of them).
  void close();
  // Closed with both threads ended, and the close handler they queued, if any, started:
  // nothing needs the record any more.
  bool isSpent() const;

  // Cancelled when the connection closes: ends waits made for it on the host's thread.
  const ScriptWaitCancel& scriptWaitCancel() const { return scriptWait_; }

  // The bytes that end lines for the handler thread and receives without a terminator: the
  // connection's terminator, else the default, as lineEndBytes gives them; empty only for a
  // value that is no encoding.
  std::string effectiveTerminatorBytes(int encoding) const;

  // A call's hold on the connection while it uses it: a send, however long the peer takes its
  // bytes; a one-shot exchange from its connect to its close. A connection in use is never idle
  // and the reaper leaves it to the call, whose own deadline bounds it.
  class Use {
   public:
    explicit Use(Connection& connection) : connection_(connection) {
      connection_.uses_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~Use() { connection_.uses_.fetch_sub(1, std::memory_order_acq_rel); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Connection& connection_;
  };

  // When a byte last moved: connected, sent, or read from the stream (or the receive thread
  // last waited for room in a full queue); a take from the queue, from the reaper's next look.
  Clock::time_point lastActivity() const {
    return Clock::time_point(Clock::duration(lastActivity_.load()));
  }
  // True while the receive thread waits for room in a full queue.
  bool isWaitingForRoom() const { return waitingForRoom_.load(std::memory_order_acquire); }
  // The reaper's test: not in use, and finished with nothing queued or idle longer than `idle`
  // seconds (while the receive thread waits for room, only when the queue holds no line for its
  // takers). Notes the takes made since its last look as activity.
  bool isDueForReaping(Clock::time_point now);

  // The record.
  std::atomic<int> id{0};
  int serverId = 0;
  int timeout = 60;
  int idle = 600;
  fmx::Text terminator;
  bool useDefaultTerminator = false;
  int protocol = 0;
  // Hyon_Set changes it (setEncoding) while the connection's threads use it.
  std::atomic<int> encoding{1};
  fmx::Text fileName;
  fmx::Text openHandler;
  fmx::Text dataHandler;
  fmx::Text closeHandler;
  bool defaultServer = false;
  fmx::Text scripts;
  bool ssl = false;
  int sslVersion = cOpenSSL::TLS;
  cOpenSSL::Certificates certificates;
  sockaddr_in remoteAddress{};
  sockaddr_in localAddress{};
  std::atomic<bool> finished{false};
  DataQue queue;
  SocketStream stream;
  CommandExecutor commandExecutor;

 private:
  void receiveLoop();
  void receiveTls(std::unique_lock<std::mutex>& lock);
  void receivePlain(std::unique_lock<std::mutex>& lock);
  // Reads with `read(into, room)` into the queue's free room, without the queue's lock; the
  // caller holds the lock, and the reader's turn is its own meanwhile. Returns what `read`
  // answered (a count, 0 at the end, -1, or SocketStream::kNothingYet); the end of the
  // stream or an error marks the connection finished.
  template <class Read>
  long readIntoQueue(std::unique_lock<std::mutex>& lock, Read read);
  // What has arrived on the plain stream, waiting for it until `deadline` if nothing has.
  long readArrivedUntil(char* into, std::size_t room, Clock::time_point deadline);
  void handlerLoop();
  void handlerLoopBody();
  // Runs the pending server handshake; true when the stream is ready for data.
  bool completeTlsAccept();
  // The receive thread's wait for completeTlsAccept; true when the stream is ready.
  bool awaitTransport();
  // While the queue is full, waits until takes have made room for a read; false once the
  // connection is closing. The caller holds the queue's lock.
  bool waitForRoom(std::unique_lock<std::mutex>& lock);
  // For a taker that found no terminator: the receive thread, when waiting for room, reads
  // into what room there is instead of waiting for more. The caller holds the queue's lock.
  void readIntoAnyRoom();
  // Whether the queue holds the connection's effective terminator.
  bool holdsLine();
  void markFinished();
  // The connection's timeout as connecting, a server's handshake and sends wait it.
  int waitSeconds() const;
  void touchActivity();
  // Takes `count` bytes as text in the wire encoding into `out`, then drops `dropped` more;
  // the caller holds the queue's lock. The bytes are taken even when they do not convert.
  ConversionError takeAsText(std::size_t count, std::size_t dropped, int wire, fmx::Text& out);
  // True once both threads have ended (none was started, or both are joined).
  bool joinThreads();

  std::atomic<Clock::rep> lastActivity_;
  // The calls holding a Use.
  std::atomic<int> uses_{0};
  // The queue's count of dropped bytes when the reaper last looked (under the queue lock).
  std::uint64_t droppedAtLastLook_ = 0;
  std::atomic<bool> waitingForRoom_{false};
  // While the receive thread waits for room: how much it needs (under the queue lock).
  std::size_t roomNeeded_ = 0;
  std::condition_variable roomAvailable_;
  // Under the queue lock: a thread is reading the stream into the queue, and whether takers
  // may do so (a plain stream, once the receive thread runs).
  bool socketReader_ = false;
  bool takersRead_ = false;
  // Set once by close(); tested under the queue lock by the waits it ends.
  bool closing_ = false;
  // A server handshake still to come, and whether the stream is usable (under the queue lock).
  SslContextPtr tlsAcceptContext_;
  bool transportPending_ = false;
  bool transportReady_ = true;
  std::atomic<bool> closed_{false};
  // Set by close() once both threads have ended; the close handler's mark is theirs until then.
  std::atomic<bool> threadsEnded_{false};
  std::optional<ScriptMark> closeHandlerMark_;
  ScriptWaitCancel scriptWait_;
  std::mutex joinMutex_;
  std::thread receiveThread_;
  std::thread handlerThread_;
};

}  // namespace halyon
