/*
 * Runs a scripted HTTP/1.1 server for tests on a thread of its own: the constructor starts
 * serve(), which polls the wake pipe, the listening socket and each accepted connection. Bytes are
 * buffered per connection, whole requests are cut out by their Content-Length, and the script
 * turns each one into a Reply that goes out once its delay has passed, or closes the connection
 * instead. The recorded requests and the counts of accepted and open connections are shared with
 * the test thread under mutex_, and changed_ is notified whenever a connection opens or closes.
 * The destructor writes to the wake pipe and joins the thread, which closes every connection still
 * open.
 */
#include "FakeHelper.h"

#include "FakeListener.h"
#include "TcpSegments.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace hble::mac::testing {

// State of one accepted connection, used only by the serve thread.
struct FakeHelper::Connection {
  int fd = -1;
  int number = 0;
  int clientPort = 0;
  // Data segments received up to the end of the previous request.
  long segments = 0;
  std::string received{};
  // A request is being answered: the reply goes out at `due`.
  bool answering = false;
  std::chrono::steady_clock::time_point due{};
  Reply reply{};
};

namespace {

// Casts to unsigned char first, since std::tolower on a negative char is undefined.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The first whole request in `buffer`, taken out of it; nothing while it is incomplete.
std::optional<SeenRequest> takeRequest(std::string& buffer) {
  // The head ends at the first blank line; until it has arrived, nothing is parsed or taken.
  const auto headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  SeenRequest request;
  std::string_view head(buffer.data(), headEnd);
  const auto firstEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, firstEnd);
  const auto space1 = requestLine.find(' ');
  // The method runs up to the first space and the version follows the last one, e.g. "POST /read
  // HTTP/1.1" gives POST, /read and HTTP/1.1.
  const auto space2 = requestLine.rfind(' ');
  request.method = std::string(requestLine.substr(0, space1));
  request.target = std::string(requestLine.substr(space1 + 1, space2 - space1 - 1));
  request.version = std::string(requestLine.substr(space2 + 1));
  // With no CR LF in the head, there is only the request line and no headers.
  std::string_view rest = firstEnd == std::string_view::npos ? "" : head.substr(firstEnd + 2);
  while (!rest.empty()) {
    const auto lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    rest = lineEnd == std::string_view::npos ? "" : rest.substr(lineEnd + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A repeated name appends to the value held so far, e.g. "X: a" and "X: b" give "a\nb".
    std::string& held = request.headers[lowerCase(std::string(line.substr(0, colon)))];
    if (!held.empty()) held += '\n';
    held += value;
  }
  const std::string length = request.header("content-length");
  // Without a Content-Length, the body is taken as empty.
  const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
  // The 4 counts the blank line's CR LF CR LF, e.g. a head of 60 bytes and a length of 22 need 86
  // bytes in the buffer.
  const std::size_t total = headEnd + 4 + bodyLength;
  if (buffer.size() < total) return std::nullopt;
  request.body = buffer.substr(headEnd + 4, bodyLength);
  // Only the taken request is erased, so any bytes of a following request stay for the next call.
  buffer.erase(0, total);
  return request;
}

// Repeats partial sends until all bytes are out, and gives up quietly on an error or a zero
// return; MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The reason phrase is "OK" only for 200 and "Scripted" otherwise; extraHeaders is pasted just
// before Content-Length, so each of its lines must already end in CR LF.
std::string answerText(const Reply& reply) {
  return "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Scripted") +
         "\r\nContent-Type: " + reply.contentType + "\r\n" + reply.extraHeaders +
         "Content-Length: " + std::to_string(reply.body.size()) +
         (reply.announcedClose ? "\r\nConnection: close" : "") + "\r\n\r\n" + reply.body;
}

}  // namespace

FakeHelper::FakeHelper(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] { serve(); });
}

// Makes the wake pipe readable, so serve() leaves its loop, and join() waits for it to close its
// connections.
FakeHelper::~FakeHelper() {
  listening_.wake();
  thread_.join();
}

std::vector<SeenRequest> FakeHelper::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHelper::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeHelper::waitUntilNoConnection(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Checks the predicate under the lock and returns false if the limit passes first.
  return changed_.wait_for(lock, limit, [this] { return open_ == 0; });
}

bool FakeHelper::waitUntilAccepted(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}

void FakeHelper::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> connections;
  // Setting fd to -1 both ends advance() for this connection and marks it for removal at the end
  // of the pass.
  const auto close = [this](Connection& connection) {
    ::close(connection.fd);
    connection.fd = -1;
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  };
  // Takes the connection's requests and answers those that are due.
  const auto advance = [&](Connection& connection, Clock::time_point now) {
    // Loops so that several requests already buffered are all answered in one pass when none of
    // them is delayed.
    while (connection.fd >= 0) {
      if (!connection.answering) {
        auto request = takeRequest(connection.received);
        if (!request) return;
        request->connection = connection.number;
        request->clientPort = connection.clientPort;
        // The client waits for each answer, so nothing of a later request has come yet.
        const long segments = helper::testing::dataSegmentsReceived(connection.fd);
        // The difference between the socket's counts, e.g. 3 before and 4 now gives 1; -1 when the
        // count is unknown.
        request->segments = segments < 0 ? -1 : segments - connection.segments;
        connection.segments = segments;
        // The script runs on the serve thread, without the mutex held.
        connection.reply = script_(*request);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(*request));
        }
        connection.answering = true;
        // With no delay, due is now and the answer goes out in this same loop.
        connection.due = now + connection.reply.delay;
      }
      // Not yet due: the next poll's timeout is set to wake at `due`.
      if (now < connection.due) return;
      connection.answering = false;
      if (connection.reply.noAnswer) {
        close(connection);
        return;
      }
      sendAll(connection.fd, answerText(connection.reply));
      if (connection.reply.closeAfter || connection.reply.announcedClose) close(connection);
    }
  };

  for (;;) {
    // Index 0 is the wake pipe, 1 the listener, and i + 2 connection i; the checks below rely on
    // this order.
    std::vector<pollfd> watched{{listening_.wakeRead(), POLLIN, 0},
                                {listening_.listener(), POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const Connection& connection : connections) {
      // A connection being answered asks for no events, so the bytes of a later request stay
      // unread until the answer is out.
      watched.push_back({connection.fd, static_cast<short>(connection.answering ? 0 : POLLIN), 0});
      if (connection.answering) {
        // Rounded up, so poll does not wake just before `due` and loop again, e.g. 2.3 ms left
        // waits 3 ms; a past due gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.due - now);
        const int ms = static_cast<int>(std::max<long long>(0, left.count()));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    }
    // A failed poll, such as one interrupted by a signal, is retried.
    if (::poll(watched.data(), watched.size(), timeout) < 0) continue;
    if (watched[0].revents != 0) break;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      if (connection.answering || watched[i + 2].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
      // Zero means the client closed its side; a negative value is an error; either way the
      // connection is closed.
      if (n <= 0) {
        close(connection);
      } else {
        connection.received.append(chunk, static_cast<std::size_t>(n));
      }
    }
    if ((watched[1].revents & POLLIN) != 0) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listening_.listener(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        // Numbered under the lock because accepted_ is shared with the test thread; the first
        // connection is 1.
        connections.push_back(
            Connection{.fd = fd, .number = ++accepted_, .clientPort = ntohs(peer.sin_port)});
        ++open_;
        changed_.notify_all();
      }
    }
    // Taken after the I/O, so replies that became due during poll go out in this pass.
    const auto then = Clock::now();
    for (Connection& connection : connections) advance(connection, then);
    std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
  }
  // Closing each connection still open brings open_ back down and wakes any waiter.
  for (Connection& connection : connections) close(connection);
}

}  // namespace hble::mac::testing
