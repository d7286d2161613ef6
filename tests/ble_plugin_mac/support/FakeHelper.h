#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeListener.h"

namespace hble::mac::testing {

// A request as it reached the fake helper.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string version;
  // Names lower-cased; a repeated header keeps every value, joined by "\n".
  std::map<std::string, std::string> headers;
  std::string body{};
  // Which accepted connection carried it, counted from 1, and that connection's port on the
  // client's side.
  int connection = 0;
  int clientPort = 0;
  // The TCP segments with data that brought it (-1 when the system does not say).
  long segments = 0;

  std::string header(const std::string& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
  }
};

// What the fake helper does with a request.
struct Reply {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  // Header lines added to the answer's head, each ending in CR LF.
  std::string extraHeaders{};
  // Answer only after this long.
  std::chrono::milliseconds delay{0};
  // Close the connection after the answer, without announcing it in the answer.
  bool closeAfter = false;
  // Close the connection after the answer, announced in it ("Connection: close"), as the
  // helper ends a connection that has carried its share of requests.
  bool announcedClose = false;
  // Close the connection instead of answering.
  bool noAnswer = false;
};

// A scripted stand-in for the helper service on an ephemeral port of 127.0.0.1: it reads
// HTTP/1.1 requests with a Content-Length body, records them, and answers each with what the
// script says. One thread of its own serves every connection; it is joined when the fake goes
// out of scope, also after a failed assertion.
class FakeHelper {
 public:
  using Script = std::function<Reply(const SeenRequest&)>;

  explicit FakeHelper(Script script);
  ~FakeHelper();
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  int port() const { return listening_.port(); }

  std::vector<SeenRequest> requests() const;
  // Connections accepted so far.
  int connections() const;
  // Waits until no connection is open on the fake's side (those it closed, and those the
  // client closed, are gone).
  bool waitUntilNoConnection(std::chrono::milliseconds limit);
  // Waits until `count` connections have been accepted, at most `limit`.
  bool waitUntilAccepted(int count, std::chrono::milliseconds limit);

 private:
  struct Connection;
  void serve();

  Script script_;
  FakeListener listening_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> requests_;
  int accepted_ = 0;
  int open_ = 0;

  std::thread thread_;
};

}  // namespace hble::mac::testing
