// A user's working day, compressed: scans with their device list, connections with a read, a
// write and a disconnection, the script queue and the status and last-error requests, in a
// loop for a few minutes. First through the helper program's routes, with the helper's
// resident memory; then through Veskel.fmx, the engine in this process loaded by the stand-in
// host, with this process's memory. Memory is shown after a warm-up (start), halfway (middle)
// and at the end: after the warm-up it should stay flat.
//
//   helper_soak [--seconds S]   (each of the two loops runs S seconds after its warm-up)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fmhost/Host.h"
#include "support/Helper.h"
#include "support/HttpClient.h"
#include "support/Stats.h"

namespace {

using bench::Clock;

constexpr double kWarmUpSeconds = 10;
constexpr const char* kDevice = "0A1B2C3D-0000-4000-8000-000000000001";  // "Thermo"

// Resident memory of a process in kB (VmRSS), 0 when it cannot be read.
long residentKB(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The operations of one round, as the helper's routes or the plug-in's functions offer them.
struct Driver {
  std::function<bool()> startScan, stopScan, connect, disconnect, read, write, chores;
  std::function<std::string()> devices, remoteProfile;
};

// Asks `document` again until it mentions `text`; a client has no other way to learn that a
// scan has seen a device or that discovery has found a characteristic.
bool waitUntilMentioned(const std::function<std::string()>& document, const std::string& text) {
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < limit) {
    if (document().find(text) != std::string::npos) return true;
  }
  return false;
}

bool round(const Driver& driver) {
  return driver.startScan() && waitUntilMentioned(driver.devices, kDevice) && driver.stopScan() &&
         driver.connect() && waitUntilMentioned(driver.remoteProfile, "2A19") && driver.read() &&
         driver.write() && driver.disconnect() && driver.chores();
}

struct Soak {
  long start = 0, middle = 0, end = 0;
  long rounds = 0;
  bool failed = false;
};

// Warm-up, then `seconds` of rounds, noting memory at the start, the middle and the end.
Soak soak(const Driver& driver, const std::function<long()>& memory, double seconds) {
  Soak result;
  const auto warmUpEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(kWarmUpSeconds));
  while (Clock::now() < warmUpEnd) {
    if (!round(driver)) return {.failed = true};
  }
  result.start = memory();
  const auto begin = Clock::now();
  const auto span = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
  bool halfway = false;
  while (Clock::now() - begin < span) {
    if (!round(driver)) return {.failed = true};
    ++result.rounds;
    if (!halfway && Clock::now() - begin >= span / 2) {
      result.middle = memory();
      halfway = true;
    }
  }
  result.end = memory();
  return result;
}

void report(std::FILE* out, const char* name, const Soak& result, double seconds) {
  const double perMinute = static_cast<double>(result.end - result.start) / (seconds / 60);
  std::fprintf(out, "  %-8s %ld rounds in %g s  memory start %ld kB, middle %ld kB, end %ld kB "
              "(%+.0f kB a minute; goal: flat)\n",
              name, result.rounds, seconds, result.start, result.middle, result.end, perMinute);
  std::fprintf(out, "result soak_%s_rounds %ld\n", name, result.rounds);
  std::fprintf(out, "result soak_%s_start_kb %ld\n", name, result.start);
  std::fprintf(out, "result soak_%s_middle_kb %ld\n", name, result.middle);
  std::fprintf(out, "result soak_%s_end_kb %ld\n", name, result.end);
  std::fprintf(out, "result soak_%s_growth_kb_per_min %.0f\n", name, perMinute);
}

Driver helperDriver(bench::HttpClient& client) {
  const auto ok = [&client](const char* path, const std::string& body) {
    const auto answer = client.post(path, body);
    return answer && answer->status == 200 && answer->body.find("\"lastError\":0,") != std::string::npos;
  };
  const auto value = [&client](const char* path, const std::string& body) {
    const auto answer = client.post(path, body);
    return answer && answer->status == 200 ? answer->body : std::string();
  };
  const std::string device = std::string("\"deviceID\":\"") + kDevice + "\"";
  Driver driver;
  driver.startScan = [=] { return ok("/startScan", R"({"filename":"Soak","options":""})"); };
  driver.stopScan = [=] { return ok("/stopScan", "{}"); };
  driver.devices = [=] { return value("/get", R"({"selector":"devices"})"); };
  driver.connect = [=] {
    return ok("/connect",
              "{" + device + R"(,"filename":"Soak","options":"","timeout":3.0})");
  };
  driver.remoteProfile = [=] {
    return value("/get", "{" + device + R"(,"selector":"remoteprofile"})");
  };
  driver.read = [=] {
    return value("/read", "{" + device +
                              R"(,"servID":"180F","charID":"2A19","format":"hex","timeout":3.0})")
               .find("\"result\":\"64\"") != std::string::npos;
  };
  driver.write = [=] {
    return ok("/write", "{" + device +
                            R"(,"servID":"180D","charID":"2A39","value":"0102","format":"hex",)"
                            R"("timeout":3.0})");
  };
  driver.disconnect = [=] { return ok("/disconnect", "{" + device + "}"); };
  driver.chores = [=] {
    return !value("/dequeueScriptIfTime", "{}").empty() && ok("/getLastError", "{}") &&
           ok("/get", R"({"selector":"status"})");
  };
  return driver;
}

Driver pluginDriver(fmhost::Host& host) {
  const auto call = [&host](const char* function, const std::vector<std::string>& parameters) {
    return host.callFunction(function, parameters).text();
  };
  const auto ok = [call](const char* function, const std::vector<std::string>& parameters) {
    return call(function, parameters) == "0" && call("HBLE_Get", {"lastError"}) == "0";
  };
  Driver driver;
  driver.startScan = [=] { return ok("HBLE_StartScan", {}); };
  driver.stopScan = [=] { return ok("HBLE_StopScan", {}); };
  driver.devices = [=] { return call("HBLE_Get", {"devices"}); };
  driver.connect = [=] { return ok("HBLE_Connect", {kDevice}); };
  driver.remoteProfile = [=] { return call("HBLE_Get", {"remoteprofile", kDevice}); };
  driver.read = [=] { return call("HBLE_Read", {kDevice, "180F", "2A19", "hex"}) == "64"; };
  driver.write = [=] { return ok("HBLE_Write", {kDevice, "180D", "2A39", "0102", "hex"}); };
  driver.disconnect = [=] { return ok("HBLE_Disconnect", {kDevice}); };
  driver.chores = [=] { return call("HBLE_Get", {"status"}).rfind('{', 0) == 0; };
  return driver;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: helper_soak [--seconds S]\n");
      return 2;
    }
  }
  if (seconds <= 0) seconds = 1;

  std::printf("helper_soak: rounds of scan, device list, connect, read, write, disconnect and "
              "chores on the sample world, %g s after %g s of warm-up\n",
              seconds, kWarmUpSeconds);
  std::fflush(stdout);
  {
    const bench::RunningHelper helper =
        bench::startHelper({std::string("HBLE_SIM_WORLD=") + BENCH_SAMPLE_WORLD});
    if (!helper.process) {
      std::fprintf(stderr, "helper_soak: the helper did not start\n");
      return 1;
    }
    bench::HttpClient client(helper.port);
    const std::string pid = std::to_string(helper.process->pid());
    const Soak result = soak(helperDriver(client), [&] { return residentKB(pid); }, seconds);
    if (result.failed) {
      std::fprintf(stderr, "helper_soak: a round through the helper failed\n");
      return 1;
    }
    report(stdout, "helper", result, seconds);
    std::fflush(stdout);
  }

  // The engine in this process writes its log lines to standard output, until the process
  // ends: they go to /dev/null, the report to the original output.
  const int reportFd = ::dup(STDOUT_FILENO);
  const int nothing = ::open("/dev/null", O_WRONLY);
  if (reportFd < 0 || nothing < 0 || ::dup2(nothing, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "helper_soak: standard output cannot be set aside\n");
    return 1;
  }
  ::close(nothing);
  std::FILE* out = ::fdopen(reportFd, "w");
  if (out == nullptr) return 1;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet (the helper's reader ended)
  ::setenv("HBLE_SIM_WORLD", BENCH_SAMPLE_WORLD, 1);
  fmhost::Host host;
  std::string error;
  fmhost::PluginModule* plugin = host.load(BENCH_VESKEL_PLUGIN, error);
  if (!plugin || !fmhost::Host::initSucceeded(host.init(*plugin))) {
    std::fprintf(stderr, "helper_soak: Veskel.fmx not loaded: %s\n", error.c_str());
    return 1;
  }
  const Soak result = soak(pluginDriver(host), [] { return residentKB("self"); }, seconds);
  if (result.failed) {
    std::fprintf(stderr, "helper_soak: a round through Veskel.fmx failed\n");
    return 1;
  }
  report(out, "veskel", result, seconds);
  std::fclose(out);
  return 0;
}
