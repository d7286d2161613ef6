#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fmhost/Host.h"
#include "net_plugin/connections/Connection.h"
#include "net_plugin/connections/Registry.h"
#include "net_plugin/scripts/ScheduledScripts.h"

namespace halyon_testing {

fmx::Text text(const std::string& utf8);
std::string utf8(const fmx::Text& text);

// What a client connection is opened with.
struct ClientSettings {
  int encoding = 1;
  std::string terminator;  // given when not empty
  int timeout = 5;
  int idle = 600;
  std::string dataHandler;
  std::string closeHandler;
  bool tls = false;
  int tlsVersion = halyon::cOpenSSL::TLS;
  halyon::cOpenSSL::Certificates certificates;
  std::string host = "127.0.0.1";
};

// The test thread stands for the host: it owns a stand-in host with the file "Sol.fmp12",
// makes the idle calls that run queued scripts, and starts and stops the plug-in's
// scheduling and reaper as the plug-in's start-up and shutdown do.
class NetHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Start-up's and shutdown's part.
  static void startPlugin();
  static void stopPlugin();

  // One idle call at level 0, then the host runs the scripts it started.
  void idle();

  // connectTo, receive thread and registration as the connect function does them; the code of
  // a failure otherwise.
  static std::shared_ptr<halyon::Connection> open(int port, const ClientSettings& settings,
                                                  int* error = nullptr);

  fmhost::Host host;
  fmx::CallRecord record;
  bool pluginStopped_ = false;
};

}  // namespace halyon_testing
