#include "net_plugin/functions/OneShotSend.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "net_plugin/connections/Connection.h"
#include "net_plugin/connections/LineSearch.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/encoding/Conversions.h"
#include "net_plugin/encoding/DataEncoding.h"
#include "net_plugin/errors/ErrorTexts.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/options/TextHelpers.h"
#include "net_plugin/sockets/Poll.h"

namespace halyon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

struct Reply {
  int code = 0;
  const char* message = "";
  std::string bytes;
};

// Reads until the peer closes, the bytes end with `end` (when not empty) where a character of
// the encoding starts, or the deadline. A reply that has begun when the deadline passes is kept
// as it is.
Reply readReply(SocketStream& stream, const std::string& end, int encoding,
                Clock::time_point deadline) {
  Reply reply;
  const auto timedOut = [&reply] {
    if (reply.bytes.empty()) {
      reply.code = kErrTimedOut;
      reply.message = "Timed out waiting for server response";
    }
    return reply;
  };
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    switch (stream.waitReadable(deadline)) {
      case SocketWait::kReady: break;
      case SocketWait::kTimedOut: return timedOut();
      case SocketWait::kFailed:
        reply.code = kErrNotConnected;
        reply.message = "Socket error in select()";
        return reply;
    }
    // Within a TLS record too, the read waits no longer than the call.
    const long read = stream.readSome(chunk.data(), chunk.size(), deadline);
    if (read == SocketStream::kNothingYet) return timedOut();
    if (read == 0) return reply;
    if (read < 0 || reply.bytes.size() + static_cast<std::size_t>(read) > kMaxOneShotReply) {
      reply.code = kErrNotConnected;
      reply.message = "Failed to receive a response";
      return reply;
    }
    reply.bytes.append(chunk.data(), static_cast<std::size_t>(read));
    if (endsWithTerminator(reply.bytes, end, encoding)) return reply;
  }
}

// The reply as text, each of its terminators (found as its end is) turned into the local
// terminator: in Hex only the terminator's own bytes, never digits of two bytes that spell it.
bool replyText(std::string_view bytes, std::string_view terminator, int encoding,
               const fmx::Text& localTerminator, fmx::Text& text) {
  fmx::Text line;
  bool first = true;
  for (const std::string_view piece : splitAtTerminators(bytes, terminator, encoding)) {
    if (Binary2Text(piece, encoding, line) != ConversionError::kNone) return false;
    if (!first) text.AppendText(localTerminator);
    text.AppendText(line);
    first = false;
  }
  return true;
}

// Registered for the length of the call, in use by it throughout (the reaper leaves it to the
// call's own deadline), and closed on every way out.
class OneShotConnection {
 public:
  explicit OneShotConnection(const ConnectionOptions& options)
      : connection_(std::make_shared<Connection>(options.sslVersion, options.certificates,
                                                 options.enableSSL)),
        use_(*connection_) {}
  ~OneShotConnection() {
    if (registered_) {
      closeConnection(connection_);
    } else {
      connection_->close();
    }
  }
  OneShotConnection(const OneShotConnection&) = delete;
  OneShotConnection& operator=(const OneShotConnection&) = delete;

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }
  void registerIt() {
    addConnection(connection_);
    registered_ = true;
  }

 private:
  std::shared_ptr<Connection> connection_;
  Connection::Use use_;
  bool registered_ = false;
};

}  // namespace

void sendOneShot(const std::string& host, int port, const ConnectionOptions& options,
                 const fmx::Text& terminator, bool terminatorGiven, const fmx::Text& data,
                 fmx::Data& result, const fmx::ExprEnv& env) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(std::max(options.timeout, 0L));
  OneShotConnection connection(options);
  const long connectTimeout = std::min(options.connectionTimeout, options.timeout);
  const long idle = std::clamp<long>(options.timeout, 0, 1'000'000);
  // Connecting and the handshake end by the call's deadline too; below 1 they wait as a
  // connection's connect does.
  const int code = connection->connectTo(
      host, port, options.protocol, options.encoding, terminator, terminatorGiven,
      static_cast<int>(std::clamp<long>(connectTimeout, 0, 1'000'000)), static_cast<int>(idle),
      fmx::Text(), fmx::Text(), fmx::Text(),
      options.timeout > 0 ? std::optional(deadline) : std::nullopt);
  if (code < 0) {
    reportError(code, errMsgFromCode(code, ERR_MSG_CONNECT), result, env);
    return;
  }
  connection.registerIt();

  fmx::Text conversionTerminator = terminator;
  if (!terminatorGiven) conversionTerminator.Assign(getDefaultTerminator(options.encoding).c_str());
  fmx::Text localTerminator;
  localTerminator.Assign(options.localTerminator.c_str());

  fmx::Text message = data;
  if (options.autoconvert) FindandReplace(message, localTerminator, conversionTerminator);
  // The call's timeout bounds the send as it bounds the reply; below 1 the send waits as the
  // connect did.
  const long sent = options.timeout > 0
                        ? connection->sendData(message, fmx::Text(), false, -1, deadline)
                        : connection->sendData(message, fmx::Text(), false, -1);
  if (sent < 0) {
    const int failure = static_cast<int>(sent);
    reportError(
        failure,
        failure == kErrSendTimedOut ? ERR_MSG_SEND_TIMEOUT : errMsgFromCode(failure, ERR_MSG_SEND),
        result, env);
    return;
  }
  if (!options.waitForReply) return;

  if (Clock::now() >= deadline) {
    reportError(kErrTimedOut, "Connection attempt timed-out", result, env);
    return;
  }
  // The reply is whole once it ends with the terminator as it arrives on the wire, as a line of
  // a connection's queue ends.
  const std::string wireTerminator =
      lineEndBytes(StringFromFmText(conversionTerminator), options.encoding);
  const Reply reply = readReply(connection->stream, wireTerminator, options.encoding, deadline);
  if (reply.code != 0) {
    reportError(reply.code, reply.message, result, env);
    return;
  }
  fmx::Text text;
  if (!replyText(reply.bytes, wireTerminator, options.encoding, localTerminator, text)) {
    reportError(kErrNotConnected, "Failed to receive a response", result, env);
    return;
  }
  result.SetAsText(text, result.GetLocale());
}

}  // namespace halyon
