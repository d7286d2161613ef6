// The connection to the helper: one kept alive across calls with TCP_NODELAY, reopened when
// the helper closed it, replaced by a port change, and waited on no longer than the operation
// needs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "FakeHelper.h"
#include "FullListener.h"
#include "Sockets.h"
#include "ble_api/Protocol.h"
#include "ble_plugin_mac/client/Plugin.h"

namespace hble::mac {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::FakeHelper;
using testing::FullListener;
using testing::Reply;
using testing::SeenRequest;

Reply okEnvelope(const SeenRequest&) {
  return {.body = ble::protocol::encodeEnvelope({0, "No error"}, "0")};
}

// The TCP_NODELAY setting of this process's socket whose local port is `port`; nothing when
// there is no such socket.
std::optional<bool> noDelayOfLocalPort(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port) {
      continue;
    }
    int on = 0;
    socklen_t size = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) continue;
    return on != 0;
  }
  return std::nullopt;
}

TEST(ConnectionTest, OneConnectionCarriesEveryCallWithoutDelay) {
  FakeHelper helper([](const SeenRequest& request) {
    if (request.target == "/dequeueScriptIfTime") return Reply{.body = "null"};
    return okEnvelope(request);
  });
  Plugin plugin(helper.port());
  const auto idle = [](auto&, auto&, auto&) -> std::int64_t { return 0; };
  for (int i = 0; i < 60; ++i) {
    plugin.stopScan();
    ASSERT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
    plugin.read("Thermo", "180D", "2A37", "hex", 3.0);
    plugin.runScriptIfTime(idle);
    plugin.get("devices");
  }
  // The calls share one connection; the idle script requests have one of their own, so that
  // one left in flight never holds up a call.
  EXPECT_EQ(helper.connections(), 2);
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 240u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[2].connection, 2);
  for (const SeenRequest& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.connection, request.target == "/dequeueScriptIfTime" ? 2 : 1);
  }
  EXPECT_EQ(noDelayOfLocalPort(requests.back().clientPort), std::optional<bool>(true));
  EXPECT_EQ(noDelayOfLocalPort(requests[2].clientPort), std::optional<bool>(true));
}

TEST(ConnectionTest, AConnectionTheHelperClosedIsReopenedUnnoticed) {
  int served = 0;
  FakeHelper helper([&](const SeenRequest&) {
    ++served;
    Reply reply{.body = ble::protocol::encodeEnvelope({0, "No error"}, std::to_string(served))};
    reply.closeAfter = served % 2 == 0;  // every second answer is the connection's last
    return reply;
  });
  Plugin plugin(helper.port());
  for (int call = 1; call <= 10; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(plugin.get("devices"), std::to_string(call));
    EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
    // The helper's close has reached the plug-in's side before the next call.
    if (call % 2 == 0) {
      ASSERT_TRUE(helper.waitUntilNoConnection(milliseconds(5000)));
    }
  }
  EXPECT_EQ(helper.connections(), 5);
}

// A connection the helper ends with its answer is replaced at once, before the next call, so
// that the helper accepts the new one while the host goes on rather than during that call.
TEST(ConnectionTest, AConnectionTheHelperEndsIsReplacedBeforeTheNextCall) {
  int served = 0;
  FakeHelper helper([&](const SeenRequest&) {
    ++served;
    Reply reply{.body = ble::protocol::encodeEnvelope({0, "No error"}, std::to_string(served))};
    reply.announcedClose = true;
    return reply;
  });
  Plugin plugin(helper.port());
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(plugin.get("devices"), std::to_string(call));
    EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
    // The next one is open already, without a request yet.
    EXPECT_TRUE(helper.waitUntilAccepted(call + 1, milliseconds(5000)));
  }
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[static_cast<std::size_t>(i)].connection, i + 1);
  EXPECT_EQ(helper.connections(), 4);
}

// The helper drops a connection after 5 s without a request; the plug-in does not send a
// request into that close, it opens a new connection a little earlier.
TEST(ConnectionTest, AConnectionIdleForFourSecondsIsNotReused) {
  FakeHelper helper(okEnvelope);
  Plugin plugin(helper.port());
  plugin.stopScan();
  plugin.stopScan();
  std::this_thread::sleep_for(milliseconds(4100));  // idle, as a host between calls
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
  const auto requests = helper.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(requests[2].connection, 2);
  EXPECT_EQ(helper.connections(), 2);
}

TEST(ConnectionTest, APortChangeReplacesTheConnectionAndNamesTheNewPort) {
  const helper::testing::LoopbackSocket first(/*listening=*/false);
  const helper::testing::LoopbackSocket last(/*listening=*/false);
  FakeHelper helper(okEnvelope);
  Plugin plugin(first.port());
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastErrorMessage(),
            "Helper App is not responding on port " + std::to_string(first.port()));

  plugin.setHelperPort(helper.port());
  EXPECT_EQ(plugin.getHelperPort(), helper.port());
  EXPECT_EQ(plugin.getLastError(), -300) << "the port change leaves the last error alone";
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
  ASSERT_EQ(helper.requests().size(), 1u);
  EXPECT_EQ(helper.requests()[0].header("host"), "localhost:" + std::to_string(helper.port()));

  plugin.setHelperPort(last.port());
  EXPECT_TRUE(helper.waitUntilNoConnection(milliseconds(5000))) << "the old connection is closed";
  plugin.read("Thermo", "180D", "2A37", "hex", 1.0);
  EXPECT_EQ(plugin.getLastError(), -300);
  EXPECT_EQ(plugin.getLastErrorMessage(),
            "Helper App is not responding on port " + std::to_string(last.port()));
  EXPECT_EQ(helper.requests().size(), 1u);
}

// A helper that is slow to answer: a wait for a device may take the operation's timeout, and
// the answer five seconds more; other operations get the HTTP library's five seconds.
TEST(ConnectionTest, TheAnswerMayTakeTheOperationsTimeoutAndFiveSecondsMore) {
  FakeHelper helper([](const SeenRequest& request) {
    Reply reply = okEnvelope(request);
    if (request.target != "/get") reply.delay = milliseconds(5600);
    return reply;
  });
  Plugin plugin(helper.port());

  auto start = Clock::now();
  plugin.read("Thermo", "180D", "2A37", "hex", 2.0);  // waits up to 7 s
  EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
  EXPECT_GE(Clock::now() - start, milliseconds(5600));

  start = Clock::now();
  plugin.stopScan();  // waits up to 5 s
  const auto waited = Clock::now() - start;
  EXPECT_EQ(plugin.getLastError(), -300);
  EXPECT_EQ(plugin.getLastErrorMessage(),
            "Helper App is not responding on port " + std::to_string(helper.port()));
  EXPECT_GE(waited, milliseconds(4900));

  // The late answer of the abandoned request is not taken for the next one's.
  EXPECT_EQ(plugin.get("devices"), "0");
  EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
}

// How long a call waits before it reports the helper as not responding.
milliseconds timeToGiveUp(Plugin& plugin) {
  const auto start = Clock::now();
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), -300);
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(ConnectionTest, APortChangeTakesTheConnectTimeoutFromTheDefaultTimeoutOfThatMoment) {
  const FullListener full;
  ASSERT_GT(full.port(), 0);
  Plugin plugin(full.port());

  plugin.setDefaultTimeout(1.9);  // 1 s
  plugin.setHelperPort(full.port());
  const auto oneSecond = timeToGiveUp(plugin);
  EXPECT_GE(oneSecond, milliseconds(950));
  EXPECT_LT(oneSecond, milliseconds(1900));  // not rounded up to 2 s

  plugin.setDefaultTimeout(0.5);  // 0 s, not rounded up to 1 s
  plugin.setHelperPort(full.port());
  plugin.setDefaultTimeout(3.0);  // changes nothing for the connection made above
  EXPECT_LT(timeToGiveUp(plugin), milliseconds(950));

  // On loopback a connection is made within the connect call itself: no wait is needed.
  FakeHelper helper(okEnvelope);
  plugin.setDefaultTimeout(0.5);
  plugin.setHelperPort(helper.port());
  plugin.stopScan();
  EXPECT_EQ(plugin.getLastError(), 0) << plugin.getLastErrorMessage();
}

}  // namespace
}  // namespace hble::mac
