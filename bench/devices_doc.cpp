// The "devices" document of a large scan: worlds of simulated devices loaded by the helper,
// a scan, then POST /get {"selector":"devices"}, against building and dumping the same
// document with nlohmann-json in this process. Also how long loading each world file takes,
// timed around the helper's own world reader in this process.
//
//   devices_doc [--sizes N[,N...]]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth_sim/SimWorld.h"
#include "support/Helper.h"
#include "support/HttpClient.h"
#include "support/Stats.h"

namespace {

using bench::Clock;
using nlohmann::json;
using nlohmann::ordered_json;

// One simulated device, as the world file gives it and the document shows it.
struct Device {
  std::string id;
  std::optional<std::string> name;
  bool nameAdvertised = false;  // as the advertisement's local name, else the device's own
  float rssi = 0;
  std::optional<unsigned> vendorID;
  bool connectable = true;
  std::vector<std::string> serviceUUIDs;
  std::map<std::string, std::string> serviceData;
};

// A varied population: some devices without name, vendor, services or service data, some
// not connectable, RSSI values with and without a fraction.
std::vector<Device> population(std::size_t count) {
  std::vector<Device> devices;
  devices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Device device;
    char id[48];
    std::snprintf(id, sizeof id, "D0000000-0000-4000-8000-%012zX", i);
    device.id = id;
    if (i % 10 != 0) device.name = "Device " + std::to_string(i);
    device.nameAdvertised = i % 2 == 0;
    device.rssi = -30.0f - static_cast<float>(i % 70) + (i % 3 == 0 ? 0.5f : 0.0f);
    if (i % 3 != 0) device.vendorID = static_cast<unsigned>(0x004C + i % 16);
    device.connectable = i % 5 != 0;
    if (i % 2 == 0) device.serviceUUIDs = {"180D", "180F"};
    if (i % 4 == 0) device.serviceData = {{"180F", "64"}, {"FE9A", "0a0b0c"}};
    devices.push_back(std::move(device));
  }
  return devices;
}

std::string worldFile(const std::vector<Device>& devices) {
  json peripherals = json::array();
  for (const Device& device : devices) {
    json advertisement = {{"connectable", device.connectable}};
    if (device.name && device.nameAdvertised) advertisement["localName"] = *device.name;
    if (device.vendorID) {
      char bytes[16];
      std::snprintf(bytes, sizeof bytes, "%02x%02x0215", *device.vendorID & 0xFF,
                    *device.vendorID >> 8);
      advertisement["manufacturerData"] = bytes;
    }
    if (!device.serviceUUIDs.empty()) advertisement["serviceUUIDs"] = device.serviceUUIDs;
    if (!device.serviceData.empty()) advertisement["serviceData"] = device.serviceData;
    json peripheral = {{"id", device.id},
                       {"rssi", device.rssi},
                       {"advertisement", advertisement},
                       // One report per scan is all a scan without duplicates takes.
                       {"advertiseIntervalMs", 86400000}};
    if (device.name && !device.nameAdvertised) peripheral["name"] = *device.name;
    peripherals.push_back(std::move(peripheral));
  }
  return json{{"state", "poweredOn"}, {"peripherals", std::move(peripherals)}}.dump();
}

// The baseline: the same document built as plain JSON values and dumped pretty.
std::string baselineDocument(const std::vector<Device>& devices, const std::string& timestamp) {
  ordered_json array = ordered_json::array();
  for (const Device& device : devices) {
    ordered_json object = ordered_json::object();
    object["UUID"] = device.id;
    if (device.name) object["name"] = *device.name;
    object["RSSI"] = device.rssi;
    object["timestamp"] = timestamp;
    if (device.vendorID) object["vendorID"] = *device.vendorID;
    object["connectable"] = device.connectable;
    if (!device.serviceUUIDs.empty()) object["serviceUUIDs"] = device.serviceUUIDs;
    if (!device.serviceData.empty()) {
      ordered_json data = ordered_json::object();
      for (const auto& [uuid, hex] : device.serviceData) data[uuid] = hex;
      object["serviceData"] = std::move(data);
    }
    array.push_back(std::move(object));
  }
  return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// The "result" of the helper's answer to /get devices; nothing on failure.
std::optional<std::string> devicesResult(bench::HttpClient& client) {
  const auto response = client.post("/get", R"({"selector":"devices"})");
  if (!response || response->status != 200) return std::nullopt;
  const json envelope = json::parse(response->body, nullptr, false);
  if (!envelope.is_object() || envelope.value("lastError", -1) != 0) return std::nullopt;
  return envelope.value("result", "");
}

// Counts the devices of the helper's document that differ from the baseline's, timestamps
// aside (the helper's are the moments of discovery); -1 when the document cannot be read.
long differences(const std::string& document, const std::string& baseline) {
  const ordered_json served = ordered_json::parse(document, nullptr, false);
  const ordered_json expected = ordered_json::parse(baseline, nullptr, false);
  if (!served.is_array() || !expected.is_array()) return -1;
  std::map<std::string, const ordered_json*> byID;
  for (const auto& object : expected) byID[object.at("UUID").get<std::string>()] = &object;
  long different = static_cast<long>(expected.size()) - static_cast<long>(served.size());
  for (ordered_json object : served) {
    const auto found = byID.find(object.value("UUID", ""));
    if (found == byID.end() || !object.contains("timestamp")) {
      ++different;
      continue;
    }
    object["timestamp"] = found->second->at("timestamp");
    if (object != *found->second) ++different;
  }
  return different;
}

std::vector<std::size_t> sizeList(const std::string& list) {
  std::vector<std::size_t> sizes;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    const long size = std::atol(item.c_str());
    if (size > 0) sizes.push_back(static_cast<std::size_t>(size));
  }
  return sizes;
}

double startUpMilliseconds(const bench::RunningHelper& helper) {
  return bench::microseconds(helper.process->timeOf(bench::listeningLine(helper.port))) / 1000;
}

// The median time the helper's reader takes to load `world` into a fresh radio, as the helper
// does at start-up; nothing when the file is not loaded.
std::optional<double> worldLoadMilliseconds(const std::filesystem::path& world, int repetitions) {
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    bt::SimRadio radio;
    const auto start = Clock::now();
    const std::string problem = bt::SimWorld::loadFile(world.string(), radio);
    times.push_back(bench::microseconds(Clock::now() - start) / 1000);
    if (!problem.empty()) return std::nullopt;
  }
  return bench::median(times);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an exception ends the benchmark, as it should
int main(int argc, char** argv) {
  std::vector<std::size_t> sizes{1000, 10000, 50000};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      sizes = sizeList(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: devices_doc [--sizes N[,N...]]\n");
      return 2;
    }
  }

  // The start-up of the helper without a world; one with a world adds that world's load.
  double emptyStartUp = 0;
  {
    const bench::RunningHelper helper = bench::startHelper({"HBLE_SIM_WORLD="});
    if (!helper.process) {
      std::fprintf(stderr, "devices_doc: the helper did not start\n");
      return 1;
    }
    emptyStartUp = startUpMilliseconds(helper);
  }
  std::printf("devices_doc: POST /get devices after a scan, against nlohmann-json in-process\n");
  std::printf("  helper start-up without a world: %.1f ms\n", emptyStartUp);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("halyon-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  int status = 0;
  for (std::size_t size : sizes) {
    const std::vector<Device> devices = population(size);
    const std::filesystem::path world = folder / ("world-" + std::to_string(size) + ".json");
    std::ofstream(world, std::ios::trunc) << worldFile(devices);
    const int repetitions = size <= 1000 ? 50 : size <= 10000 ? 15 : 7;
    const std::optional<double> loading = worldLoadMilliseconds(world, repetitions);
    if (!loading) {
      std::fprintf(stderr, "devices_doc: the world of %zu devices was not loaded\n", size);
      status = 1;
      break;
    }

    const bench::RunningHelper helper =
        bench::startHelper({"HBLE_SIM_WORLD=" + world.string()}, 120);
    if (!helper.process) {
      std::fprintf(stderr, "devices_doc: the helper did not start with %zu devices\n", size);
      status = 1;
      break;
    }

    bench::HttpClient client(helper.port);
    const auto scan = client.post("/startScan", R"({"options":"","filename":"Bench"})");
    // Every device reports once, right after the scan starts.
    std::optional<std::string> document;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      document = devicesResult(client);
      if (!document || !scan || Clock::now() > deadline) break;
      const auto found = ordered_json::parse(*document, nullptr, false);
      if (found.is_array() && found.size() >= size) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!document) {
      std::fprintf(stderr, "devices_doc: no complete document for %zu devices\n", size);
      status = 1;
      break;
    }
    client.post("/stopScan", "null");

    const std::string timestamp = "12/14/26, 6:15:04 AM";
    const long different = differences(*document, baselineDocument(devices, timestamp));

    std::vector<double> served, baseline;
    std::size_t bytes = 0;
    for (int r = 0; r < repetitions; ++r) {
      auto start = Clock::now();
      const auto response = client.post("/get", R"({"selector":"devices"})");
      served.push_back(bench::microseconds(Clock::now() - start) / 1000);
      if (!response || response->status != 200) {
        std::fprintf(stderr, "devices_doc: /get devices failed\n");
        return 1;
      }
      bytes = response->body.size();
      start = Clock::now();
      const std::string dumped = baselineDocument(devices, timestamp);
      baseline.push_back(bench::microseconds(Clock::now() - start) / 1000);
    }
    const double helperMs = bench::median(served);
    const double baselineMs = bench::median(baseline);
    std::printf("  %6zu devices  world load %7.1f ms  /get devices %8.2f ms (%.2f us/device, "
                "%zu bytes)  nlohmann %8.2f ms  ratio %.2fx  (goal: at most 2x)%s\n",
                size, *loading, helperMs, helperMs * 1000 / static_cast<double>(size), bytes,
                baselineMs, helperMs / baselineMs,
                different == 0 ? "" : "  DOCUMENT DIFFERS FROM THE BASELINE");
    std::printf("result doc_%zu_world_load_ms %.1f\n", size, *loading);
    std::printf("result doc_%zu_helper_ms %.2f\n", size, helperMs);
    std::printf("result doc_%zu_nlohmann_ms %.2f\n", size, baselineMs);
    std::printf("result doc_%zu_ratio %.2f\n", size, helperMs / baselineMs);
    if (different != 0) {
      std::fprintf(stderr, "devices_doc: %ld devices differ from the baseline\n", different);
      status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
