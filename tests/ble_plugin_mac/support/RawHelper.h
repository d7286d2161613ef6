#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FakeListener.h"

namespace hble::mac::testing {

// A program on the helper's port that answers as a test says, down to single bytes and
// answers that never end: a broken or hostile stand-in for the helper. It listens on an
// ephemeral port of 127.0.0.1, reads each request (head and Content-Length body) and hands it
// to the script, which writes what it likes through the Peer. Each connection is served by a
// thread of its own; all of them are stopped and joined when the fake goes out of scope.
class RawHelper {
 public:
  // One connection as the script sees it.
  class Peer {
   public:
    // Sends `bytes`; false once the client has gone or the fake is stopping.
    bool send(std::string_view bytes);
    // Waits `time`; false when the fake is stopping.
    bool pause(std::chrono::microseconds time);

   private:
    friend class RawHelper;
    Peer(RawHelper& owner, int fd) : owner_(owner), fd_(fd) {}
    RawHelper& owner_;
    int fd_;
  };
  // Answers the request for `path`, the `number`th for that path (from 1); true keeps the
  // connection for the next request, false closes it.
  using Script = std::function<bool(Peer& peer, const std::string& path, int number)>;

  explicit RawHelper(Script script);
  ~RawHelper();
  RawHelper(const RawHelper&) = delete;
  RawHelper& operator=(const RawHelper&) = delete;

  int port() const { return listening_.port(); }
  // Requests for `path` read so far.
  int requests(const std::string& path) const;

 private:
  void acceptConnections();
  void serve(int fd);
  bool stopping() const;
  // Waits until `fd` is ready for `events` or the fake stops; false when it stops.
  bool waitFor(int fd, short events);

  Script script_;
  FakeListener listening_;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, int> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace hble::mac::testing
