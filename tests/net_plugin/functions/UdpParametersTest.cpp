// How Hyon_Send builds and sends a datagram, with the multicast interface chosen on loopback
// (the function itself takes the interface that reaches the outside).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fm_support/LastError.h"
#include "fmhost/Host.h"
#include "net_plugin/functions/UdpParameters.h"

namespace halyon {
namespace {

// Wraps UTF-8 bytes as fmx::Text, passing the byte count from size(), so every case's data and
// terminator reach the code under test as UTF-8 text of exactly that length.
fmx::Text text(const std::string& utf8) {
  fmx::Text t;
  t.AssignWithLength(utf8.data(), static_cast<fmx::uint32>(utf8.size()), fmx::Text::kUtf8);
  return t;
}

// A UDP socket that the tests send to and then read back from, so each case can compare the bytes
// that actually arrived.
class Receiver {
 public:
  Receiver() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address means any IPv4 address and port 0, so the kernel picks a free port;
    // getsockname below reads that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "bind: errno " << errno;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // ntohs turns the port from network byte order into the host order that UdpParameters::port is
    // given in.
    port_ = ntohs(address.sin_port);
  }
  ~Receiver() { ::close(fd_); }
  int port() const { return port_; }
  // Joins the group on the loopback interface, the one the multicast test names through
  // localAddressProbe; returns false if setsockopt fails, and the test then skips.
  bool join(const char* group) {
    ip_mreq membership{};
    ::inet_pton(AF_INET, group, &membership.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
  }
  std::optional<std::string> receive() {
    pollfd ready{fd_, POLLIN, 0};
    // Waits at most 3000 ms for one datagram, so a datagram that never comes fails the comparison
    // with nullopt instead of hanging the test.
    if (::poll(&ready, 1, 3000) != 1) return std::nullopt;
    char buffer[2048];
    // A datagram longer than the 2048-byte buffer would be cut short, but every datagram the tests
    // send is a few bytes.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, n));
  }

 private:
  int fd_;
  int port_ = 0;
};

class UdpParametersTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_ = host_.environment(); }

  // The last error as "code message", and the result's text.
  std::string send(const UdpParameters& udp, const std::string& data) {
    fmx::Data result;
    // Clears the last error first, so the returned "result code message" text, such as "0 0 No
    // error", reflects only this call and not an earlier case.
    fm_support::setLastError(0, "", result, *environment_, true, true);
    processUDPParameters(udp, text(data), result, *environment_);
    fmx::Data code, message;
    fm_support::getLastErrorCode(*environment_, code);
    fm_support::getLastErrorMessage(*environment_, message);
    return fmhost::textOf(result.GetAsText()) + " " + fmhost::textOf(code.GetAsText()) + " " +
           fmhost::textOf(message.GetAsText());
  }

  fmhost::Host host_;
  std::unique_ptr<fmx::ExprEnv> environment_;
};

TEST_F(UdpParametersTest, TheDatagramIsBuiltFromTheOptions) {
  Receiver receiver;
  UdpParameters udp;
  udp.host = "127.0.0.1";
  udp.port = receiver.port();
  // With autoconvert on, each "\r" in the data becomes CRLF; for example, "a\rb" arrives as
  // "a\r\nb\r\n".
  udp.localTerminator = text("\r");
  struct Case {
    const char* what;
    int encoding;
    bool autoconvert;
    std::string terminator;
    std::string data;
    std::string bytes;
  };
  // The terminator is appended at the end of every datagram. An empty one gives CRLF. With "|",
  // the converted line ends also become "|". Encoding 5 writes each character as two little-endian
  // bytes, so "A" plus CRLF is six bytes.
  const Case cases[] = {
      {"lines converted", 1, true, "", "a\rb", "a\r\nb\r\n"},
      {"lines kept", 1, false, "", "a\rb", "a\rb\r\n"},
      {"a terminator of its own", 1, true, "|", "a\rb", "a|b|"},
      {"hex with the default terminator", 2, true, "", "48656C6C6F", "Hello\r\n"},
      {"UTF-16LE", 5, true, "", "A", std::string("A\0\r\0\n\0", 6)},
  };
  // The receiver and the UdpParameters are reused; each datagram is read back before the next
  // send, so the datagrams of different cases cannot be mistaken for one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    udp.encoding = c.encoding;
    udp.autoconvert = c.autoconvert;
    udp.terminator = text(c.terminator);
    EXPECT_EQ(send(udp, c.data), "0 0 No error");
    EXPECT_EQ(receiver.receive(), c.bytes);
  }
  udp.encoding = 2;
  udp.terminator = fmx::Text();
  // Nine hex digits make an odd length, which is refused: the result is "?" and the last error is
  // -3.
  EXPECT_EQ(send(udp, "48656C6C6"), "? -3 Data is not a valid hex-string");
}

TEST_F(UdpParametersTest, AMulticastReachesTheGroup) {
  Receiver receiver;
  if (!receiver.join("239.1.2.3")) GTEST_SKIP() << "loopback cannot join a multicast group here";
  UdpParameters udp;
  udp.port = receiver.port();
  // socketType 1 is paired with multicastGroup and no host, so the destination comes from the
  // group; a TTL of 1 is set alongside it.
  udp.socketType = 1;
  udp.multicastGroup = "239.1.2.3";
  udp.ttl = 1;
  udp.localAddressProbe = "127.0.0.1";
  udp.localTerminator = text("\r");
  EXPECT_EQ(send(udp, "GROUP"), "0 0 No error");
  EXPECT_EQ(receiver.receive(), "GROUP\r\n");
}

}  // namespace
}  // namespace halyon
