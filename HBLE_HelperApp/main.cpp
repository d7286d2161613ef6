// HBLE_HelperApp: the background program that owns the BLE engine and serves it to the
// plug-in over HTTP on 127.0.0.1.

#include <cstdio>
#include <string>

#include "ble_engine/Plugin.h"
#include "helper/Config.h"
#include "helper/HelperApp.h"
#include "log/LineSink.h"

int main() {
  logging::LineSink& out = logging::standardOutput();
  out.line(std::string("Initializing HBLE Helper App (version ") + helper::Config::VERSION + ")");

  // Creating the engine starts both Bluetooth roles before any request can arrive.
  ble::Plugin& engine = ble::Plugin::shared();

  logging::StreamSink errors(stderr);
  helper::HelperApp app(engine, out, errors);
  return app.run(HBLE_HELPER_CONFIG_PATH);
}
