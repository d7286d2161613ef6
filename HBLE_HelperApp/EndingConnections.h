#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace helper {

// Connections the server has decided to end, from their last answer to their close. Each is
// ended in stages, as HTTP asks of a server that closes: nothing more is sent (what was sent
// still arrives, then the end), and what the client still sends is read and dropped until it
// closes its side, kLingerTime has passed or the server stops; then it is closed. Closing at
// once would let any byte the client sends (unread now, or arriving a moment later) make the
// system reset the connection and throw away the answers it has not delivered yet.
//
// One thread waits on all of them at once, so that an ending connection never holds a worker
// that a request on another connection is waiting for.
class EndingConnections {
 public:
  static constexpr std::chrono::milliseconds kLingerTime{2000};

  // `stopDescriptor` (not owned) becomes readable when the server stops: every connection
  // held then is closed at once, and so is every one handed over later.
  explicit EndingConnections(int stopDescriptor);
  // Closes what is still held.
  ~EndingConnections();
  EndingConnections(const EndingConnections&) = delete;
  EndingConnections& operator=(const EndingConnections&) = delete;

  // Starts the thread that waits on the connections handed over. Without it (not started,
  // finished, or the system refused it) a connection handed over is closed at once.
  void start();
  // Closes every connection still held and joins the thread.
  void finish();

  // Takes over `socket`, a connection whose answers have all been written, and ends it as
  // above; it is closed here, exactly once, whatever happens.
  void handOver(int socket);

 private:
  struct Ending {
    int socket;
    std::chrono::steady_clock::time_point deadline;
  };

  void run();
  // Moves what was handed over into the wait; false once the thread is to end.
  bool takeHandedOver();
  void watch(const Ending& ending);
  // Drops what the client of `key` sent; closes the connection once the client has closed
  // its side or the connection failed.
  void drain(std::uint64_t key);
  void close(std::map<std::uint64_t, Ending>::iterator ending);
  // Ends the thread's watch: everything held now and handed over from now on is closed.
  void closeAll();

  const int stop_;
  int wake_ = -1;   // readable when something was handed over or finish() was called
  int epoll_ = -1;  // the stop and wake descriptors and every connection in the wait

  std::mutex mutex_;
  std::deque<Ending> handedOver_;  // not yet in the wait; deadlines in the order given
  bool taking_ = false;            // the thread takes hand-overs
  bool finishing_ = false;
  std::thread thread_;

  // The thread's own. Keys count up as connections are handed over, so the first entry has
  // the nearest deadline, and an event of a connection closed in the meantime finds nothing
  // even when the system has given its descriptor number to another.
  std::map<std::uint64_t, Ending> waiting_;
  std::uint64_t nextKey_ = 2;  // 0 and 1 stand for the stop and wake descriptors
  std::array<char, 16384> dropped_{};
};

}  // namespace helper
