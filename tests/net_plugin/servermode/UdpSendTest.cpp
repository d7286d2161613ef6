/*
 * Tests sendUDPPacket by sending to a loopback Receiver and checking both what arrives and what
 * the call records: the result text plus the last-error code and message read from the host's
 * environment. SetUp resets the last error before each test, so the values read after a send come
 * only from that test's own calls. Receiver binds an ephemeral port with IP_RECVTTL enabled, so
 * each received datagram reports the time-to-live it arrived with. The last two tests capture
 * stdout to check what getLocalIP1 prints and returns.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fm_support/LastError.h"
#include "fmhost/Host.h"
#include "net_plugin/udp/LocalAddress.h"
#include "net_plugin/udp/UdpSend.h"

namespace halyon {
namespace {

// Socket-type selectors passed as the first argument of sendUDPPacket, named by how the tests use
// them.
constexpr int kUnicast = 0;
constexpr int kMulticast = 1;
constexpr int kBroadcast = 2;

struct Datagram {
  std::string bytes;
  // Stays -1 when no IP_TTL control message comes with the datagram.
  int ttl = -1;  // as it arrived
};

// A datagram socket on a loopback port that reports what arrives, with its time-to-live.
class Receiver {
 public:
  // The port is left at 0, so the kernel picks a free one, which getsockname then reads back into
  // port_.
  explicit Receiver(const char* bindAddress = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, bindAddress, &address.sin_addr);
    // Tests assert bound() before using port(), because a failed bind leaves port_ meaningless.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Receiver() { ::close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool bound() const { return bound_; }
  int port() const { return port_; }

  // Returns false when the membership is refused, which lets the multicast test skip instead of
  // fail.
  bool join(const char* group, const char* interfaceAddress) {
    ip_mreq membership{};
    ::inet_pton(AF_INET, group, &membership.imr_multiaddr);
    ::inet_pton(AF_INET, interfaceAddress, &membership.imr_interface);
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
  }

  // Returns nullopt on timeout or a read error; a timeout of 0 only checks whether something is
  // already waiting.
  std::optional<Datagram> receive(int timeoutMs = 5000) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
    // Larger than any UDP payload (at most 65507 bytes over IPv4), so a datagram is never
    // truncated.
    char buffer[70000];
    // Room for exactly one int-sized control message, the time-to-live.
    char control[CMSG_SPACE(sizeof(int))];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0) return std::nullopt;
    Datagram datagram{std::string(buffer, static_cast<std::size_t>(n))};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      // IP_RECVTTL delivers the time-to-live as a control message of type IP_TTL.
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
        std::memcpy(&datagram.ttl, CMSG_DATA(c), sizeof datagram.ttl);
      }
    }
    return datagram;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  int port_ = 0;
};

class UdpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = host_.environment();
    fmx::Data ignored;
    // Clears any earlier code and message so each test starts from error 0.
    fm_support::setLastError(0, "", ignored, *env_, true, true);
  }

  struct Outcome {
    bool sent;
    std::string result, code, message;
  };
  // The result is preset to "0". Success leaves it at "0", and failure sets it to "?". The code
  // and message are read afterwards, so they reflect this call.
  Outcome send(int socketType, const std::string& destination, int port, const std::string& bytes,
               int ttl = 60) {
    fmx::Data result = fmhost::dataOf("0");
    const bool sent = sendUDPPacket(socketType, destination, port, bytes.data(), bytes.size(), ttl,
                                    result, *env_, "127.0.0.1");
    fmx::Data code, message;
    fm_support::getLastErrorCode(*env_, code);
    fm_support::getLastErrorMessage(*env_, message);
    return {sent, fmhost::textOf(result.GetAsText()), fmhost::textOf(code.GetAsText()),
            fmhost::textOf(message.GetAsText())};
  }

  fmhost::Host host_;
  std::unique_ptr<fmx::ExprEnv> env_;
};

TEST_F(UdpSendTest, AUnicastDatagramArrivesWhole) {
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  const Outcome outcome = send(kUnicast, "127.0.0.1", receiver.port(), "HELLO\r\n");
  EXPECT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.result, "0");
  EXPECT_EQ(outcome.code, "0");
  const auto datagram = receiver.receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "HELLO\r\n");
  EXPECT_EQ(datagram->ttl, 60);

  // The explicit length 6 keeps the leading NUL byte. Splitting the literal stops the escape \xFF
  // from taking "abc" as further hex digits.
  const std::string bytes(
      "\x00\x01\xFF"
      "abc",
      6);
  // The ttl argument 7 must be the time-to-live seen on arrival.
  EXPECT_TRUE(send(kUnicast, "127.0.0.1", receiver.port(), bytes, 7).sent);
  const auto second = receiver.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, bytes);
  EXPECT_EQ(second->ttl, 7);
}

// Every case must report sent false, result "?" and code -3256; only the message differs between
// cases.
TEST_F(UdpSendTest, EveryFailureIsRecordedWithItsReason) {
  Receiver receiver;
  const int port = receiver.port();
  const struct {
    const char* label;
    int socketType;
    std::string destination;
    // The case 65536 + port equals port modulo 65536, so a sender that truncated the port to 16
    // bits would actually deliver; the receive(0) check at the end catches that.
    int port;
    std::string bytes;
    int ttl;
    const char* message;
  } cases[] = {
      {"a host name", kUnicast, "localhost", port, "HELLO", 60, "Invalid address."},
      {"an empty destination", kUnicast, "", port, "HELLO", 60, "Invalid address."},
      {"a blank after the address", kUnicast, "127.0.0.1 ", port, "HELLO", 60, "Invalid address."},
      {"an octet out of range", kUnicast, "127.0.0.256", port, "HELLO", 60, "Invalid address."},
      {"an IPv6 address", kUnicast, "::1", port, "HELLO", 60, "Invalid address."},
      {"a port below range", kUnicast, "127.0.0.1", -1, "HELLO", 60, "Invalid address."},
      {"a port above range", kUnicast, "127.0.0.1", 65536 + port, "HELLO", 60, "Invalid address."},
      {"a multicast group name", kMulticast, "group", port, "HELLO", 1, "Invalid address."},
      {"time-to-live 0", kUnicast, "127.0.0.1", port, "HELLO", 0, "Failed to set ttl."},
      {"time-to-live 256", kUnicast, "127.0.0.1", port, "HELLO", 256, "Failed to set ttl."},
      {"multicast time-to-live 256", kMulticast, "239.1.2.3", port, "HELLO", 256,
       "Failed to set ttl."},
      {"port 0", kUnicast, "127.0.0.1", 0, "HELLO", 60, "Failed to send a UDP message."},
      {"a broadcast address without broadcast", kUnicast, "127.255.255.255", port, "HELLO", 60,
       "Failed to send a UDP message."},
      {"larger than a datagram", kUnicast, "127.0.0.1", port, std::string(70000, 'x'), 60,
       "Failed to send a UDP message."},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the case it came from.
    SCOPED_TRACE(c.label);
    const Outcome outcome = send(c.socketType, c.destination, c.port, c.bytes, c.ttl);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.result, "?");
    EXPECT_EQ(outcome.code, "-3256");
    EXPECT_EQ(outcome.message, c.message);
  }
  // Polls without waiting: any datagram already queued here came from a case that should have
  // failed.
  EXPECT_FALSE(receiver.receive(0)) << "a failed send delivered something";
}

TEST_F(UdpSendTest, ABroadcastReachesTheSubnet) {
  Receiver receiver("0.0.0.0");
  ASSERT_TRUE(receiver.bound());
  const Outcome outcome = send(kBroadcast, "127.255.255.255", receiver.port(), "ALL\r\n");
  // Skips only on a send failure. Any other failure still fails at the next assertion.
  if (!outcome.sent && outcome.message == "Failed to send a UDP message.") {
    GTEST_SKIP() << "this machine's loopback takes no broadcasts";
  }
  ASSERT_TRUE(outcome.sent) << outcome.message;
  EXPECT_EQ(outcome.result, "0");
  const auto datagram = receiver.receive();
  ASSERT_TRUE(datagram) << "nothing arrived at the broadcast address's port";
  EXPECT_EQ(datagram->bytes, "ALL\r\n");
}

// The probe address 127.0.0.1 puts the multicast interface on the loopback, so the datagram
// never leaves this machine.
TEST_F(UdpSendTest, AMulticastReachesTheGroupWithItsTimeToLive) {
  // Confirms the probe address resolves to the loopback, on which the multicast interface depends.
  ASSERT_EQ(getLocalIP1("127.0.0.1"), "127.0.0.1");
  Receiver receiver("0.0.0.0");
  ASSERT_TRUE(receiver.bound());
  if (!receiver.join("239.1.2.3", "127.0.0.1")) {
    GTEST_SKIP() << "this machine's loopback cannot join a multicast group";
  }
  // A time-to-live of 1 is sent and checked on arrival.
  const Outcome outcome = send(kMulticast, "239.1.2.3", receiver.port(), "GROUP\r\n", 1);
  ASSERT_TRUE(outcome.sent) << outcome.message;
  EXPECT_EQ(outcome.result, "0");
  const auto datagram = receiver.receive();
  ASSERT_TRUE(datagram) << "nothing arrived in the group";
  EXPECT_EQ(datagram->bytes, "GROUP\r\n");
  EXPECT_EQ(datagram->ttl, 1);
}

TEST(LocalAddress, TheAddressTowardsTheProbeIsPrinted) {
  ::testing::internal::CaptureStdout();
  const std::string address = getLocalIP1("127.0.0.1");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Local IP address is: 127.0.0.1\n");
  EXPECT_EQ(address, "127.0.0.1");
}

TEST(LocalAddress, AProbeThatCannotBeReachedPrintsTheError) {
  ::testing::internal::CaptureStdout();
  const std::string address = getLocalIP1("no address");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error number: 22. Error message: Invalid argument\n"
            "Local IP address is: 0.0.0.0\n");
  EXPECT_EQ(address, "0.0.0.0");
}

}  // namespace
}  // namespace halyon
