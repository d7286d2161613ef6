#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Sockets.h"

namespace bench {

struct HttpResponse {
  int status = 0;
  std::string body;
};

// A kept-alive HTTP/1.1 client of 127.0.0.1:port on a raw socket with TCP_NODELAY: no more
// work per request than writing it and reading the answer. It opens a new connection when the
// server ends the old one (the servers here close a connection after 100 requests).
class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port) {}

  // POSTs `body` (JSON) to `path`; nothing when no answer could be had.
  std::optional<HttpResponse> post(std::string_view path, std::string_view body);

  // How many connections were opened so far.
  std::size_t connections() const { return connections_; }
  // The size of the last request and of its answer as they went over the wire.
  std::size_t lastRequestBytes() const { return lastRequestBytes_; }
  std::size_t lastResponseBytes() const { return lastResponseBytes_; }

 private:
  std::optional<HttpResponse> exchange(const std::string& request, bool& answered);

  int port_;
  Connection connection_;
  bool closeAfter_ = false;
  std::size_t connections_ = 0;
  std::size_t lastRequestBytes_ = 0;
  std::size_t lastResponseBytes_ = 0;
  std::string buffer_;
};

}  // namespace bench
