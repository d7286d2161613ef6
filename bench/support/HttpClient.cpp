/*
 * Sends JSON POSTs over one reused loopback connection and parses just enough of each HTTP/1.1
 * answer for its status and body. exchange reads into buffer_, which carries bytes past one answer
 * into the next call, and sets closeAfter_ when the answer asks for the connection to end.
 */
#include "HttpClient.h"

#include <cctype>
#include <cstdlib>

namespace bench {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<HttpResponse> HttpClient::post(std::string_view path, std::string_view body) {
  std::string request;
  request.reserve(160 + body.size());
  request.append("POST ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  request.append(std::to_string(port_));
  request.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  request.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  lastRequestBytes_ = request.size();

  // A kept-alive connection the server has just ended gives no answer at all: try once anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A Connection: close in the previous answer forces a new socket; leftover buffer_ bytes
    // belong to the old one and are dropped.
    if (!connection_.connected() || closeAfter_) {
      connection_ = Connection::open(port_);
      closeAfter_ = false;
      buffer_.clear();
      if (!connection_.connected()) return std::nullopt;
      ++connections_;
    }
    bool answered = false;
    auto response = exchange(request, answered);
    // Only a socket that gave back no byte at all is closed and tried again; a failure after bytes
    // arrived returns nothing at once.
    if (response || answered) return response;
    connection_.close();
  }
  return std::nullopt;
}

std::optional<HttpResponse> HttpClient::exchange(const std::string& request, bool& answered) {
  if (!connection_.sendAll(request)) return std::nullopt;
  std::size_t headerEnd;
  while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!connection_.receiveSome(buffer_)) return std::nullopt;
    answered = true;
  }
  answered = true;
  HttpResponse response;
  const std::string_view head(buffer_.data(), headerEnd);
  // "HTTP/1.1 200 OK"
  if (head.size() < 12) return std::nullopt;
  // The status digits sit at offsets 9 to 11, so "HTTP/1.1 404 Not Found" gives 404; atoi turns
  // non-digits into 0.
  response.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  std::size_t length = 0;
  // Skips the status line; each turn steps over a CRLF and takes one header line up to the next
  // CRLF or the end of the head.
  std::size_t lineStart = head.find("\r\n");
  while (lineStart != std::string_view::npos && lineStart < head.size()) {
    lineStart += 2;
    std::size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = trimmed(line.substr(colon + 1));
      if (sameIgnoringCase(name, "Content-Length"))
        length = std::strtoull(std::string(value).c_str(), nullptr, 10);
      if (sameIgnoringCase(name, "Connection") && sameIgnoringCase(value, "close"))
        closeAfter_ = true;
    }
    lineStart = lineEnd;
  }
  const std::size_t bodyStart = headerEnd + 4;
  const std::size_t have = buffer_.size() - bodyStart;
  // A missing Content-Length leaves length at 0 and the body empty; a 97-byte head with a 500-byte
  // body counts 97 + 4 + 500 = 601.
  lastResponseBytes_ = bodyStart + length;
  if (have < length) {
    // Large answers are read into place, without copying them again.
    buffer_.reserve(bodyStart + length);
    if (!connection_.receiveExactly(length - have, buffer_)) return std::nullopt;
  }
  // Bytes past this answer stay in buffer_ for the next exchange.
  if (buffer_.size() == bodyStart + length) {
    response.body = std::move(buffer_);
    response.body.erase(0, bodyStart);
    buffer_.clear();
  } else {
    response.body.assign(buffer_, bodyStart, length);
    buffer_.erase(0, bodyStart + length);
  }
  return response;
}

}  // namespace bench
