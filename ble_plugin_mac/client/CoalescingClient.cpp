/*
 * Routes the HTTP library's requests through AnswerStream, and adds a path for held requests that
 * runs the library's request processing directly on the kept socket. The socket_ field and
 * socket_mutex_ belong to the library; every use here takes the mutex before reading or opening
 * the socket.
 */
#include "ble_plugin_mac/client/CoalescingClient.h"

#include <poll.h>

#include <cerrno>
#include <mutex>

namespace hble::mac {
namespace {

std::chrono::microseconds duration(time_t seconds, time_t micros) {
  return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

}  // namespace

CoalescingClient::CoalescingClient(const std::string& host, int port)
    : httplib::ClientImpl(host, port) {
  // Without decompression the body stays as the helper sent it; helperAnswer drops a coded body
  // instead.
  set_decompress(false);
}

bool CoalescingClient::process_socket(const Socket& socket,
                                      std::function<bool(httplib::Stream& strm)> callback) {
  AnswerStream stream(socket.sock, duration(read_timeout_sec_, read_timeout_usec_),
                      duration(write_timeout_sec_, write_timeout_usec_));
  const bool done = callback(stream);
  // The flush after the callback sends any request bytes still gathered; a failed flush fails the
  // whole exchange.
  return stream.flush() && done;
}

void CoalescingClient::connectAhead() {
  std::lock_guard lock(socket_mutex_);
  if (socket_.is_open()) return;
  httplib::Error error = httplib::Error::Success;
  create_and_connect_socket(socket_, error);
}

httplib::Error CoalescingClient::openConnection() {
  std::lock_guard lock(socket_mutex_);
  httplib::Error error = httplib::Error::Success;
  if (!socket_.is_open()) create_and_connect_socket(socket_, error);
  return error;
}

bool CoalescingClient::connectionHasNews() const {
  std::lock_guard lock(socket_mutex_);
  // A closed socket counts as news, so callers treat it as a connection to replace.
  if (!socket_.is_open()) return true;
  pollfd ready{socket_.sock, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  // Any nonzero result counts as news, including a poll error.
  return n != 0;
}

bool CoalescingClient::exchange(httplib::Request& request, httplib::Response& response,
                                HeldExchange& held, std::chrono::microseconds answerWait,
                                bool& waitRanOut) {
  waitRanOut = false;
  int socket = -1;
  {
    std::lock_guard lock(socket_mutex_);
    socket = socket_.sock;
  }
  // Without an open socket there is nothing to exchange on: openConnection must come first.
  if (socket < 0) return false;
  // The client's default headers, such as Host, are copied into the request unless it already sets
  // them.
  for (const auto& [name, value] : default_headers_) {
    if (!request.has_header(name.c_str())) request.set_header(name.c_str(), value.c_str());
  }
  AnswerStream stream(socket, answerWait, duration(write_timeout_sec_, write_timeout_usec_),
                      &held);
  httplib::Error error = httplib::Error::Success;
  // The library closes the connection itself when the answer says so.
  bool done = process_request(stream, request, response, !keep_alive_, error);
  done = stream.flush() && done;
  if (done && !keep_alive_) stop();
  if (done) return true;
  // Only a wait that ran out after the request went out keeps the connection for a later attempt;
  // any other failure closes it.
  waitRanOut = stream.waitRanOut() && held.requestSent;
  if (waitRanOut) {
    stream.forgetInterimAnswers();
  } else {
    stop();
  }
  return false;
}

}  // namespace hble::mac
