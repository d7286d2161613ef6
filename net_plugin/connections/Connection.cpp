#include "net_plugin/connections/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "fm_support/cFMUtils.h"
#include "net_plugin/connections/LineSearch.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorCodes.h"
#include "net_plugin/sockets/Poll.h"

namespace halyon {
namespace {

// Reads large enough to keep the cost per byte low, and small enough that what a receive reads
// itself is still in its cache when it converts it; the queue's room bounds what is taken in.
constexpr std::size_t kReadSize = std::size_t{128} * 1024;
// Less room than this at the end of the queue's storage is made more before a read.
constexpr std::size_t kLeastRead = std::size_t{64} * 1024;
// A full queue is read into again once this much room is free: reads stay large, and the
// receive thread is not woken for every line taken.
constexpr std::size_t kRoomToResume = std::size_t{64} * 1024;
// How long connecting, a server's handshake and a send wait when the timeout is below 1.
constexpr int kDefaultWaitSeconds = 60;
// How long the receive thread leaves arrived bytes to a taker that is still taking lines.
constexpr std::chrono::milliseconds kTakerGrace{1};

std::string utf8Of(const fmx::Text& text) {
  return fm_support::cFMUtils::StringFromFmxText(text);
}

bool resolveIpv4(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

bool setBlocking(int socket, bool blocking) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

}  // namespace

Connection::Connection(int version, cOpenSSL::Certificates tlsCertificates, bool useTls)
    : ssl(useTls),
      sslVersion(version),
      certificates(std::move(tlsCertificates)),
      lastActivity_(Clock::now().time_since_epoch().count()) {}

Connection::~Connection() {
  close();
}

int Connection::waitSeconds() const {
  return timeout < 1 ? kDefaultWaitSeconds : timeout;
}

void Connection::touchActivity() {
  lastActivity_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

int Connection::connectTo(const std::string& host, int port, int protocolValue, int encodingValue,
                          const fmx::Text& givenTerminator, bool terminatorGiven,
                          int timeoutSeconds, int idleSeconds, const fmx::Text& file,
                          const fmx::Text& dataScript, const fmx::Text& closeScript,
                          std::optional<Clock::time_point> callDeadline) {
  timeout = timeoutSeconds;
  idle = idleSeconds;
  encoding = encodingValue;
  protocol = protocolValue;
  const int connectSeconds = waitSeconds();
  if (terminatorGiven) terminator.AppendText(givenTerminator);
  useDefaultTerminator = !terminatorGiven;

  SslContextPtr context;
  if (ssl) {
    cOpenSSL::initOpenssl();
    context = cOpenSSL::createContext(sslVersion, false);
    if (!context || !cOpenSSL::configureContext(context.get(), certificates, false)) {
      return kErrTlsHandshake;
    }
  }

  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return kErrAddressInUse;
  stream.attach(socket);

  // A port outside 1-65535 names no peer; cut to 16 bits it would name another one.
  if (port < 1 || port > 65535) return kErrConnectionRefused;
  in_addr address{};
  if (!resolveIpv4(host, address)) return kErrHostNotFound;
  remoteAddress.sin_family = AF_INET;
  remoteAddress.sin_port = htons(static_cast<std::uint16_t>(port));
  remoteAddress.sin_addr = address;

  const auto bounded = [&callDeadline](Clock::time_point deadline) {
    return callDeadline ? std::min(deadline, *callDeadline) : deadline;
  };
  const auto connectDeadline = bounded(Clock::now() + std::chrono::seconds(connectSeconds));
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&remoteAddress), sizeof remoteAddress) !=
      0) {
    if (errno != EINPROGRESS) return kErrConnectionRefused;
    if (waitForSocket(socket, POLLOUT, connectDeadline) != SocketWait::kReady) return kErrTimedOut;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
      return kErrConnectionRefused;
    }
  }
  const int noDelay = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  if (ssl) {
    const auto handshakeDeadline = bounded(Clock::now() + std::chrono::seconds(connectSeconds));
    if (stream.startTlsClient(context.get(), host, handshakeDeadline) != 1) return kErrTlsHandshake;
  } else if (!setBlocking(socket, true)) {
    return kErrConnectionRefused;
  }

  touchActivity();
  id = nextId();
  dataHandler = dataScript;
  closeHandler = closeScript.GetSize() == 0 ? dataScript : closeScript;
  openHandler = fmx::Text();
  if (dataHandler.GetSize() == 0 && closeHandler.GetSize() == 0) return id;
  fileName = file;
  if (!StartHandlerThread()) return kErrConnectionRefused;
  return id;
}

void Connection::acceptTlsOnHandlerThread(SSL_CTX* context) {
  SSL_CTX_up_ref(context);
  tlsAcceptContext_.reset(context);
  ssl = true;
  std::lock_guard lock(queue.mutex);
  transportPending_ = true;
  transportReady_ = false;
}

bool Connection::completeTlsAccept() {
  const bool accepted =
      stream.startTlsServer(tlsAcceptContext_.get(),
                            Clock::now() + std::chrono::seconds(waitSeconds())) == 1;
  {
    std::lock_guard lock(queue.mutex);
    transportPending_ = false;
    transportReady_ = accepted;
  }
  queue.changed.notify_all();
  if (!accepted) markFinished();
  return accepted;
}

bool Connection::awaitTransport() {
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return !transportPending_ || closing_; });
  return transportReady_ && !closing_;
}

bool Connection::StartRecvThread() {
  std::lock_guard lock(joinMutex_);
  if (receiveThread_.joinable()) return true;
  try {
    receiveThread_ = std::thread(&Connection::receiveLoop, this);
    return true;
  } catch (...) {
    return false;
  }
}

bool Connection::StartHandlerThread() {
  std::lock_guard lock(joinMutex_);
  if (handlerThread_.joinable()) return true;
  try {
    handlerThread_ = std::thread(&Connection::handlerLoop, this);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Connection::effectiveTerminatorBytes(int encodingValue) const {
  const std::string text = useDefaultTerminator ? std::string() : utf8Of(terminator);
  return lineEndBytes(text.empty() ? getDefaultTerminator(encodingValue) : text, encodingValue);
}

long Connection::sendData(const fmx::Text& data, const fmx::Text& givenTerminator,
                          bool terminatorGiven, int encodingValue) {
  return sendData(data, givenTerminator, terminatorGiven, encodingValue,
                  Clock::now() + std::chrono::seconds(waitSeconds()));
}

long Connection::sendData(const fmx::Text& data, const fmx::Text& givenTerminator,
                          bool terminatorGiven, int encodingValue, Clock::time_point deadline) {
  try {
    const Use sending(*this);
    const int wire = encodingValue == -1 ? encoding.load() : encodingValue;
    std::string message = utf8Of(data);
    if (terminatorGiven) {
      message += utf8Of(givenTerminator);
    } else {
      message += useDefaultTerminator ? getDefaultTerminator(wire) : utf8Of(terminator);
    }
    if (wire == kEncodingHex && !IsHexString(message)) return kErrBadHex;
    std::string bytes;
    if (EncodeString(message, bytes, wire) != ConversionError::kNone) return kErrBadHex;
    const SocketStream::WriteOutcome sent =
        stream.writeAllUntil(bytes.data(), bytes.size(), deadline);
    touchActivity();
    switch (sent) {
      case SocketStream::WriteOutcome::kWritten: return static_cast<long>(bytes.size());
      case SocketStream::WriteOutcome::kTimedOut:
        // A message cut anywhere: the stream can carry no further one.
        stream.shutdownTransport();
        markFinished();
        return kErrSendTimedOut;
      case SocketStream::WriteOutcome::kFailed: break;
    }
    return kErrSendFailed;
  } catch (...) {
    return kErrSendFailed;
  }
}

ConversionError Connection::takeAsText(std::size_t count, std::size_t dropped, int wire,
                                       fmx::Text& out) {
  // Straight from where the bytes lie: no copy on the way to the text.
  const ConversionError error = Binary2Text(queue.PeekData(count), wire, out);
  queue.GetData(nullptr, count + dropped, true);
  if (roomNeeded_ > 0 && queue.Capacity() >= roomNeeded_) roomAvailable_.notify_one();
  return error;
}

void Connection::readIntoAnyRoom() {
  // The receive thread waits for room enough for a large read; the room a take left already
  // may hold the terminator, and once it is filled a full queue tells that it cannot.
  if (roomNeeded_ <= 1) return;
  roomNeeded_ = 1;
  if (queue.Capacity() > 0) roomAvailable_.notify_one();
}

long Connection::receiveData(fmx::Text& out, const fmx::Text& givenTerminator, bool terminatorGiven,
                             int encodingValue, int timeoutValue) {
  try {
    const int wire = encodingValue == -1 ? encoding.load() : encodingValue;
    const int seconds = timeoutValue == -1 ? timeout : timeoutValue;
    std::string terminatorBytes;
    if (terminatorGiven) {
      // One the encoding cannot carry is refused: looked for as other bytes, it would end lines
      // where the peer ended none.
      if (!encodeExactly(utf8Of(givenTerminator), wire, terminatorBytes)) return kErrBadHex;
    } else {
      terminatorBytes = effectiveTerminatorBytes(wire);
      if (terminatorBytes.empty()) return kErrBadHex;  // no such encoding
    }

    // The call's time is read only when it has to wait: most receives find their line queued.
    std::optional<Clock::time_point> start;
    long result = 0;
    ConversionError conversion = ConversionError::kNone;
    {
      std::unique_lock lock = lockSpinningFirst(queue);
      // No terminator starts before searchFrom; that holds while nothing is dropped from the
      // front, so each wake-up searches only what arrived since.
      std::size_t searchFrom = 0;
      std::uint64_t droppedBefore = queue.dropped();
      for (;;) {
        if (!terminatorBytes.empty()) {
          if (queue.dropped() != droppedBefore) {
            searchFrom = 0;
            droppedBefore = queue.dropped();
          }
          const long at = findTerminator(queue, terminatorBytes, wire, searchFrom);
          if (at >= 0) {
            conversion =
                takeAsText(static_cast<std::size_t>(at), terminatorBytes.size(), wire, out);
            result = at;
            break;
          }
          // A terminator begun in the last bytes may still be completed by the next ones.
          const std::size_t held = queue.size();
          searchFrom = held >= terminatorBytes.size() ? held - terminatorBytes.size() + 1 : 0;
        }
        const bool ended = finished.load(std::memory_order_acquire);
        // A full queue grows no more until something is taken: a terminator that is not in it
        // cannot arrive, and waiting brings a receive without one nothing.
        const bool full = queue.Capacity() == 0;
        if (!ended && !full && seconds > 0) {
          if (!start) start = Clock::now();
          const Clock::time_point deadline = *start + std::chrono::seconds(seconds);
          if (Clock::now() < deadline) {
            if (takersRead_ && !socketReader_) {
              // Out of bytes: what arrives next is read here, where it is taken, rather than
              // handed over by the receive thread.
              readIntoQueue(lock, [&](char* into, std::size_t room) {
                return readArrivedUntil(into, room, deadline);
              });
              continue;
            }
            readIntoAnyRoom();
            queue.changed.wait_until(lock, deadline);
            continue;
          }
        }
        if (queue.size() == 0) return ended ? kErrFinished : kErrTimedOut;
        if (!terminatorBytes.empty() && !ended && !full) return kErrTimedOut;
        // While the peer may still send, a piece that cuts no character (of a line longer than
        // the queue, nor what may begin the terminator): the rest comes with the next bytes.
        // Once it has ended, what is left goes out as it is.
        const std::size_t count =
            ended ? queue.size() : overlongPieceLength(queue, terminatorBytes, wire);
        if (count == 0) return kErrTimedOut;
        result = static_cast<long>(count);
        conversion = takeAsText(count, 0, wire, out);
        break;
      }
    }
    queue.changed.notify_all();
    if (conversion != ConversionError::kNone) {
      out = fmx::Text();
      return kErrBadHex;
    }
    return result;
  } catch (...) {
    return kErrFinished;
  }
}

void Connection::markFinished() {
  {
    std::lock_guard lock(queue.mutex);
    finished.store(true, std::memory_order_release);
  }
  queue.changed.notify_all();
}

void Connection::disconnect() {
  stream.shutdownTransport();
  {
    std::lock_guard lock(queue.mutex);
    queue.Clear();
    finished.store(true, std::memory_order_release);
  }
  queue.changed.notify_all();
  roomAvailable_.notify_all();
}

bool Connection::waitForRoom(std::unique_lock<std::mutex>& lock) {
  if (queue.Capacity() > 0) return !closing_;
  // Full: stop reading until takes have made room; the transport slows the peer down meanwhile.
  roomNeeded_ = kRoomToResume;
  waitingForRoom_.store(true, std::memory_order_release);
  roomAvailable_.wait(lock, [&] { return queue.Capacity() >= roomNeeded_ || closing_; });
  waitingForRoom_.store(false, std::memory_order_release);
  roomNeeded_ = 0;
  touchActivity();
  return !closing_;
}

template <class Read>
long Connection::readIntoQueue(std::unique_lock<std::mutex>& lock, Read read) {
  const std::size_t most = std::min(kReadSize, queue.Capacity());
  std::size_t room = 0;
  char* const into = queue.PrepareAppend(std::min(kLeastRead, most), most, room);
  socketReader_ = true;
  lock.unlock();
  const long got = read(into, room);
  lockSpinningFirst(lock);
  socketReader_ = false;
  if (got > 0) {
    queue.CommitAppend(static_cast<std::size_t>(got));
    touchActivity();
  } else if (got != SocketStream::kNothingYet) {
    finished.store(true, std::memory_order_release);
  }
  queue.changed.notify_all();
  return got;
}

long Connection::readArrivedUntil(char* into, std::size_t room, Clock::time_point deadline) {
  // Bytes are usually there already: the wait comes only after a read found none.
  long got = stream.readArrived(into, room);
  if (got == SocketStream::kNothingYet && stream.waitReadable(deadline) != SocketWait::kTimedOut) {
    got = stream.readArrived(into, room);
  }
  return got;
}

void Connection::receiveLoop() {
  try {
    if (!awaitTransport()) {
      markFinished();
      return;
    }
    std::unique_lock lock = lockSpinningFirst(queue);
    if (stream.isTls()) {
      receiveTls(lock);
    } else {
      takersRead_ = true;
      receivePlain(lock);
    }
  } catch (...) {
    // Only memory can run out here; the connection ends as if the peer had closed.
  }
  markFinished();
}

void Connection::receiveTls(std::unique_lock<std::mutex>& lock) {
  // The stream's bytes go straight into the queue's free room: no copy in between, and the
  // lock is held once per read, to publish what filled the room and hand out the next.
  const auto readSome = [this](char* into, std::size_t room) {
    return stream.readSome(into, room);
  };
  while (waitForRoom(lock) && readIntoQueue(lock, readSome) > 0) {
  }
}

void Connection::receivePlain(std::unique_lock<std::mutex>& lock) {
  // Bytes are awaited without the reader's turn: a taker that runs dry meanwhile reads them
  // itself, straight into the queue on its own thread, and nothing is handed over between
  // threads. This thread reads what nobody is waiting for.
  std::uint64_t droppedAtLastLook = queue.dropped();
  while (waitForRoom(lock) && !finished.load(std::memory_order_acquire)) {
    if (socketReader_) {
      queue.changed.wait(lock, [&] { return !socketReader_ || closing_; });
      continue;
    }
    lock.unlock();
    const SocketWait wait = stream.waitReadable(std::nullopt);
    lockSpinningFirst(lock);
    if (wait == SocketWait::kFailed) break;
    if (socketReader_ || closing_ || finished.load(std::memory_order_acquire)) continue;
    // A taker busy with what the queue holds reads the next bytes itself once it runs dry: they
    // are left to it while its takes go on, looked at again after a moment.
    const std::uint64_t dropped = queue.dropped();
    if (queue.size() > 0 && dropped != droppedAtLastLook) {
      droppedAtLastLook = dropped;
      roomAvailable_.wait_for(lock, kTakerGrace, [&] { return closing_; });
      continue;
    }
    droppedAtLastLook = dropped;
    const long read = readIntoQueue(
        lock, [this](char* into, std::size_t room) { return stream.readArrived(into, room); });
    if (read != SocketStream::kNothingYet && read <= 0) break;
  }
}

void Connection::handlerLoop() {
  try {
    handlerLoopBody();
  } catch (...) {
    // Nothing may escape a thread; the connection is left to the reaper.
  }
  // A server connection that has ended is closed at once rather than at the reaper's next
  // round, or peers that come and go quickly would use up the host's descriptors: nothing
  // reads or writes its stream any more, so its descriptor goes back here, and the reaper
  // joins its threads. A connection the plug-in opened stays until the round, so that its
  // scripts still find it ended ("Connection closed") for a while.
  if (defaultServer && finished.load(std::memory_order_acquire)) {
    stream.release();
    reapWhenDue(this);
  }
}

void Connection::handlerLoopBody() {
  // A peer that fails its handshake was never a connection: no handler hears of it.
  if (tlsAcceptContext_ && !completeTlsAccept()) return;
  const fmx::FixPt idNumber(id.load());
  if (openHandler.GetSize() != 0) {
    ScheduleScript(fileName, openHandler, idNumber, false);
  } else if (defaultServer) {
    fmx::Text greeting;
    greeting.Assign("Welcome to Halyon", fmx::Text::kUtf8);
    sendData(greeting, fmx::Text(), false, -1);
  }
  // Lines are looked for in the connection's current encoding: Hyon_Set may change it.
  int wire = encoding.load();
  std::string terminatorBytes = effectiveTerminatorBytes(wire);

  std::unique_lock lock(queue.mutex);
  while (!isShuttingDown() && !closing_) {
    if (const int current = encoding.load(); current != wire) {
      wire = current;
      terminatorBytes = effectiveTerminatorBytes(wire);
    }
    const bool lineQueued =
        !terminatorBytes.empty() && findTerminator(queue, terminatorBytes, wire) >= 0;
    const bool ended = finished.load(std::memory_order_acquire);
    // A full queue without a line holds one longer than the queue: its terminator cannot come
    // before something is taken.
    const bool overlong = !lineQueued && !ended && queue.Capacity() == 0;
    const bool work = lineQueued || overlong || (ended && queue.size() > 0);
    if (work && dataHandler.GetSize() != 0) {
      // The data handler takes the line, or what the queue holds of one too long for it.
      lock.unlock();
      ScheduleScript(fileName, dataHandler, idNumber, true, &scriptWait_);
      lock.lock();
      continue;
    }
    if (work && defaultServer && commandExecutor) {
      lock.unlock();
      if (overlong) {
        // No command is that long: the peer is not speaking the protocol.
        disconnect();
      } else {
        fmx::Text line;
        if (receiveData(line, fmx::Text(), false, -1, -1) >= 0) commandExecutor(*this, line);
      }
      lock.lock();
      continue;
    }
    if (ended) break;
    if (!lineQueued) readIntoAnyRoom();
    const std::uint64_t seen = queue.changes();
    queue.changed.wait(lock, [&] {
      return queue.changes() != seen || encoding.load() != wire ||
             finished.load(std::memory_order_acquire) || closing_ || isShuttingDown();
    });
  }
  lock.unlock();
  // The registry keeps the record until the close handler has been started, so that the
  // handler still finds its connection.
  if (closeHandler.GetSize() != 0) {
    closeHandlerMark_ = QueueScript(fileName, closeHandler, idNumber);
  }
}

void Connection::setEncoding(int value) {
  {
    // Under the queue's lock, so that the handler thread, between its search and its wait,
    // cannot miss the change.
    std::lock_guard lock(queue.mutex);
    encoding.store(value);
  }
  queue.changed.notify_all();
}

bool Connection::isDueForReaping(Clock::time_point now) {
  if (uses_.load(std::memory_order_acquire) > 0) return false;
  {
    // Takes restart the idle time as reads and sends do, so that lines still being taken are
    // not cleared under their takers. They are found here rather than stamped by every take,
    // which keeps the clock off the receive's path: a take counts from the look that finds it.
    std::lock_guard lock(queue.mutex);
    if (queue.dropped() != droppedAtLastLook_) {
      droppedAtLastLook_ = queue.dropped();
      touchActivity();
    }
  }
  // A full queue waits for its takers while it holds a line for them; a line longer than the
  // queue would keep the connection forever, as nothing can take it by its terminator.
  if (now - lastActivity() > std::chrono::seconds(idle) && (!isWaitingForRoom() || !holdsLine())) {
    return true;
  }
  if (!finished.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(queue.mutex);
  return queue.size() == 0;
}

bool Connection::holdsLine() {
  const int wire = encoding.load();
  const std::string terminatorBytes = effectiveTerminatorBytes(wire);
  std::lock_guard lock(queue.mutex);
  return !terminatorBytes.empty() && findTerminator(queue, terminatorBytes, wire) >= 0;
}

void Connection::close() {
  if (!closed_.exchange(true, std::memory_order_acq_rel)) {
    stream.shutdownTransport();
    {
      std::lock_guard lock(queue.mutex);
      closing_ = true;
      queue.Clear();
      finished.store(true, std::memory_order_release);
    }
    queue.changed.notify_all();
    roomAvailable_.notify_all();
    cancelScriptWait(scriptWait_);
    // The descriptor goes back now, not when the last owner lets go of the record.
    stream.release();
  }
  if (joinThreads() && !threadsEnded_.load(std::memory_order_acquire)) {
    {
      // Only a taker still filling the queue's room keeps its storage, until the record goes.
      std::lock_guard lock(queue.mutex);
      if (!socketReader_) queue.Release();
    }
    threadsEnded_.store(true, std::memory_order_release);
  }
}

bool Connection::isSpent() const {
  return threadsEnded_.load(std::memory_order_acquire) &&
         (!closeHandlerMark_ || scriptSeenThrough(*closeHandlerMark_));
}

bool Connection::joinThreads() {
  std::lock_guard lock(joinMutex_);
  for (std::thread* thread : {&receiveThread_, &handlerThread_}) {
    // A thread never joins itself; the next closer from elsewhere (at the latest the last
    // owner) does.
    if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  }
  return !receiveThread_.joinable() && !handlerThread_.joinable();
}

}  // namespace halyon
