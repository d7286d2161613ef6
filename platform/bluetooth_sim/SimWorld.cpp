/*
 * Reads a JSON world description and loads it into a SimRadio: the power state, the virtual
 * peripherals, and the virtual centrals with their scripted actions. Each reader function checks
 * one kind of object, throws Invalid with a dotted path such as peripherals[2].services[0].uuid on
 * any unknown member or wrong type, and returns a plain value; world() puts them together.
 * loadText catches every failure and turns it into a message, and touches the radio only after the
 * whole text has parsed, so a bad file leaves the radio unchanged. radioFromEnvironment makes a
 * radio that drops its records and fills it from the file the environment variable names, if there
 * is one.
 */
#include "bluetooth_sim/SimWorld.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace bt::SimWorld {
namespace {

using nlohmann::json;

// A problem with one member; the path says where it is.
struct Invalid {
  // Built by member() and element(), so it points into the file the way a reader would navigate
  // it.
  std::string path;
  std::string problem;
};

// A remote central of the world, and what it does once the local peripheral advertises.
struct WorldCentral {
  // The central's settings, applied by addCentral.
  VirtualCentral central;
  // Only stored by addActions; they run after the first successful advertising start.
  std::vector<CentralAction> actions;
};

// Parsed in full before any of it reaches the radio.
struct World {
  // Used when the file has no "state".
  ManagerState state = ManagerState::poweredOn;
  std::vector<VirtualPeripheral> peripherals;
  std::vector<WorldCentral> centrals;
};

std::string member(const std::string& path, const std::string& key) {
  // An empty path gives the bare key, so a top-level problem reads "state" and not ".state".
  return path.empty() ? key : path + "." + key;
}

std::string element(const std::string& path, std::size_t index) {
  // For example, element("centrals", 3) gives "centrals[3]".
  return path + "[" + std::to_string(index) + "]";
}

const json* optionalMember(const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null differ: a member set to null is returned, and then fails its type check.
  return it == object.end() ? nullptr : &*it;
}

void requireObject(const json& value, const std::string& path) {
  if (!value.is_object()) throw Invalid{path, "expected an object"};
}

std::string text(const json& value, const std::string& path) {
  if (!value.is_string()) throw Invalid{path, "expected a string"};
  return value.get<std::string>();
}

double number(const json& value, const std::string& path) {
  if (!value.is_number()) throw Invalid{path, "expected a number"};
  const double result = value.get<double>();
  // nlohmann's get<double> accepts integers and floats alike; this check rejects any value that is
  // not finite.
  if (!std::isfinite(result)) throw Invalid{path, "expected a finite number"};
  return result;
}

// Milliseconds given in the file, as seconds; zero and negative spans are not accepted.
double interval(const json& value, const std::string& path) {
  const double milliseconds = number(value, path);
  // For example, 250 becomes 0.25 seconds, while 0 and 86,400,001 both throw.
  if (milliseconds <= 0 || milliseconds > 86'400'000) {
    throw Invalid{path, "expected milliseconds above 0 and at most one day"};
  }
  return milliseconds / 1000.0;
}

Bytes hexBytes(const json& value, const std::string& path) {
  const std::string digits = text(value, path);
  // Length is checked first, so "abc" fails before any digit is read; an empty string gives no
  // bytes.
  if (digits.size() % 2 != 0) throw Invalid{path, "expected an even number of hex digits"};
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char c = digits[k];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) throw Invalid{path, "expected hex digits"};
      // Shifts the high digit up. For "3F", 0x3 then (0x3 << 4) | 0xF = 0x3F, which is 63.
      byte = byte << 4 | static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  return bytes;
}

UUID uuid(const json& value, const std::string& path) {
  const auto parsed = UUID::parse(text(value, path));
  if (!parsed) throw Invalid{path, "expected a UUID (4 or 8 hex digits, or the 36-character form)"};
  return *parsed;
}

ManagerState state(const json& value, const std::string& path) {
  const std::string name = text(value, path);
  // Case must match exactly; "PoweredOn" is rejected.
  if (name == "unknown") return ManagerState::unknown;
  if (name == "resetting") return ManagerState::resetting;
  if (name == "unsupported") return ManagerState::unsupported;
  if (name == "unauthorized") return ManagerState::unauthorized;
  if (name == "poweredOff") return ManagerState::poweredOff;
  if (name == "poweredOn") return ManagerState::poweredOn;
  throw Invalid{path,
                "expected unknown, resetting, unsupported, unauthorized, poweredOff or poweredOn"};
}

// Returns one bit per name, and characteristic() ORs them together, so a repeated name adds
// nothing.
std::uint32_t property(const std::string& name, const std::string& path) {
  if (name == "broadcast") return property::kBroadcast;
  if (name == "read") return property::kRead;
  if (name == "writeWithoutResponse") return property::kWriteWithoutResponse;
  if (name == "write") return property::kWrite;
  if (name == "notify") return property::kNotify;
  if (name == "indicate") return property::kIndicate;
  throw Invalid{path, "unknown property \"" + name + "\""};
}

// Members the reader does not know are mistakes (a misspelt key would otherwise be ignored).
void onlyKnownMembers(const json& object, const std::string& path,
                      std::initializer_list<const char*> known) {
  // Only the first unknown member is reported, in the object's iteration order, which is key order
  // for nlohmann::json.
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) throw Invalid{member(path, key), "unknown member"};
  }
}

AdvertisementData advertisement(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(value, path,
                   {"localName", "manufacturerData", "serviceUUIDs", "serviceData", "connectable"});
  // Every member is optional, so an empty object gives data holding only the connectable flag.
  AdvertisementData data;
  if (const json* name = optionalMember(value, "localName")) {
    data[advertisement::kLocalName] = text(*name, member(path, "localName"));
  }
  if (const json* bytes = optionalMember(value, "manufacturerData")) {
    data[advertisement::kManufacturerData] = hexBytes(*bytes, member(path, "manufacturerData"));
  }
  if (const json* list = optionalMember(value, "serviceUUIDs")) {
    const std::string where = member(path, "serviceUUIDs");
    if (!list->is_array()) throw Invalid{where, "expected an array"};
    std::vector<UUID> uuids;
    for (std::size_t i = 0; i < list->size(); ++i)
      uuids.push_back(uuid((*list)[i], element(where, i)));
    data[advertisement::kServiceUUIDs] = std::move(uuids);
  }
  if (const json* map = optionalMember(value, "serviceData")) {
    const std::string where = member(path, "serviceData");
    requireObject(*map, where);
    // Keyed by the parsed UUID; when two spellings parse to the same UUID, the one visited last
    // wins.
    std::map<UUID, Bytes> serviceData;
    for (const auto& [key, bytes] : map->items()) {
      const auto service = UUID::parse(key);
      if (!service) throw Invalid{member(where, key), "expected a UUID as the key"};
      serviceData[*service] = hexBytes(bytes, member(where, key));
    }
    data[advertisement::kServiceData] = std::move(serviceData);
  }
  const json* connectable = optionalMember(value, "connectable");
  if (connectable != nullptr && !connectable->is_boolean()) {
    throw Invalid{member(path, "connectable"), "expected true or false"};
  }
  // Defaults to true when absent, and is stored as 1.0 or 0.0.
  data[advertisement::kIsConnectable] =
      (connectable == nullptr || connectable->get<bool>()) ? 1.0 : 0.0;
  return data;
}

VirtualCharacteristic characteristic(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(value, path, {"uuid", "properties", "value", "notifyIntervalMs"});
  const json* id = optionalMember(value, "uuid");
  if (id == nullptr) throw Invalid{member(path, "uuid"), "missing"};
  // Starts with no properties, no value and no notify interval; each member below fills one of
  // them.
  VirtualCharacteristic result{uuid(*id, member(path, "uuid")), 0, {}, std::nullopt};
  if (const json* list = optionalMember(value, "properties")) {
    const std::string where = member(path, "properties");
    if (!list->is_array()) throw Invalid{where, "expected an array"};
    for (std::size_t i = 0; i < list->size(); ++i) {
      // The element's path is used both for a non-string entry and for an unknown name.
      result.properties |= property(text((*list)[i], element(where, i)), element(where, i));
    }
  }
  if (const json* bytes = optionalMember(value, "value")) {
    result.value = hexBytes(*bytes, member(path, "value"));
  }
  if (const json* every = optionalMember(value, "notifyIntervalMs")) {
    // Zero is rejected here by interval(), unlike latencyMs.
    result.notifyInterval = interval(*every, member(path, "notifyIntervalMs"));
  }
  return result;
}

VirtualService service(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(value, path, {"uuid", "characteristics"});
  const json* id = optionalMember(value, "uuid");
  if (id == nullptr) throw Invalid{member(path, "uuid"), "missing"};
  VirtualService result{uuid(*id, member(path, "uuid")), {}};
  if (const json* list = optionalMember(value, "characteristics")) {
    const std::string where = member(path, "characteristics");
    if (!list->is_array()) throw Invalid{where, "expected an array"};
    for (std::size_t i = 0; i < list->size(); ++i) {
      result.characteristics.push_back(characteristic((*list)[i], element(where, i)));
    }
  }
  return result;
}

VirtualPeripheral peripheral(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(
      value, path,
      {"id", "name", "rssi", "advertisement", "advertiseIntervalMs", "latencyMs", "services"});
  const json* id = optionalMember(value, "id");
  if (id == nullptr) throw Invalid{member(path, "id"), "missing"};
  const auto identifier = Identifier::parse(text(*id, member(path, "id")));
  if (!identifier)
    throw Invalid{member(path, "id"), "expected a device ID (8-4-4-4-12 hex digits)"};
  // Only "id" is required; every other member keeps the VirtualPeripheral's default.
  VirtualPeripheral result{*identifier};
  if (const json* name = optionalMember(value, "name"))
    result.name = text(*name, member(path, "name"));
  if (const json* rssi = optionalMember(value, "rssi"))
    result.rssi = number(*rssi, member(path, "rssi"));
  const json* adverts = optionalMember(value, "advertisement");
  // Always set: an absent advertisement is read as {}, which still gives connectable true.
  result.advertisement =
      advertisement(adverts ? *adverts : json::object(), member(path, "advertisement"));
  if (const json* every = optionalMember(value, "advertiseIntervalMs")) {
    result.advertiseInterval = interval(*every, member(path, "advertiseIntervalMs"));
  }
  if (const json* latency = optionalMember(value, "latencyMs")) {
    const double milliseconds = number(*latency, member(path, "latencyMs"));
    // Zero is accepted here, unlike the interval members. For example, 120 becomes 0.12 seconds.
    if (milliseconds < 0 || milliseconds > 86'400'000) {
      throw Invalid{member(path, "latencyMs"), "expected milliseconds from 0 to one day"};
    }
    result.latency = milliseconds / 1000.0;
  }
  if (const json* list = optionalMember(value, "services")) {
    const std::string where = member(path, "services");
    if (!list->is_array()) throw Invalid{where, "expected an array"};
    for (std::size_t i = 0; i < list->size(); ++i) {
      result.services.push_back(service((*list)[i], element(where, i)));
    }
  }
  return result;
}

// One thing a world central does, some time after the local peripheral first advertises.
CentralAction centralAction(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(value, path, {"afterMs", "do", "service", "characteristic", "value", "offset"});
  CentralAction result;
  if (const json* after = optionalMember(value, "afterMs")) {
    const double milliseconds = number(*after, member(path, "afterMs"));
    if (milliseconds < 0 || milliseconds > 86'400'000) {
      throw Invalid{member(path, "afterMs"), "expected milliseconds from 0 to one day"};
    }
    // Kept in milliseconds, not converted; startActions divides by 1000 when it schedules the
    // action.
    result.afterMs = milliseconds;
  }
  const json* kind = optionalMember(value, "do");
  if (kind == nullptr) throw Invalid{member(path, "do"), "missing"};
  const std::string name = text(*kind, member(path, "do"));
  using Kind = CentralAction::Kind;
  if (name == "read") {
    result.kind = Kind::read;
  } else if (name == "write") {
    result.kind = Kind::write;
  } else if (name == "subscribe") {
    result.kind = Kind::subscribe;
  } else if (name == "unsubscribe") {
    result.kind = Kind::unsubscribe;
  } else if (name == "disconnect") {
    result.kind = Kind::disconnect;
  } else {
    throw Invalid{member(path, "do"), "expected read, write, subscribe, unsubscribe or disconnect"};
  }
  // Disconnect ignores "service" and "characteristic" even when they are present. Every other kind
  // needs both, reported by the first one that is missing.
  if (result.kind != Kind::disconnect) {
    for (const char* key : {"service", "characteristic"}) {
      const json* id = optionalMember(value, key);
      if (id == nullptr) throw Invalid{member(path, key), "missing"};
      (std::string(key) == "service" ? result.service : result.characteristic) =
          uuid(*id, member(path, key));
    }
  }
  // A write without "value" sends a request that carries none.
  if (const json* bytes = optionalMember(value, "value")) {
    result.value = hexBytes(*bytes, member(path, "value"));
  }
  if (const json* offset = optionalMember(value, "offset")) {
    const double at = number(*offset, member(path, "offset"));
    // Must be a whole number: 3.5 fails, while 3.0 passes and is stored as 3.
    if (at < 0 || at > 65535 || at != std::floor(at)) {
      throw Invalid{member(path, "offset"), "expected a whole number from 0 to 65535"};
    }
    result.offset = static_cast<std::size_t>(at);
  }
  return result;
}

WorldCentral worldCentral(const json& value, const std::string& path) {
  requireObject(value, path);
  onlyKnownMembers(value, path, {"id", "maxUpdateLength", "actions"});
  const json* id = optionalMember(value, "id");
  if (id == nullptr) throw Invalid{member(path, "id"), "missing"};
  const auto identifier = Identifier::parse(text(*id, member(path, "id")));
  if (!identifier)
    throw Invalid{member(path, "id"), "expected a device ID (8-4-4-4-12 hex digits)"};
  WorldCentral result{VirtualCentral{*identifier}, {}};
  if (const json* length = optionalMember(value, "maxUpdateLength")) {
    const double bytes = number(*length, member(path, "maxUpdateLength"));
    // 0, 70000 and 20.5 are all rejected; 185 is accepted.
    if (bytes < 1 || bytes > 65535 || bytes != std::floor(bytes)) {
      throw Invalid{member(path, "maxUpdateLength"), "expected a whole number from 1 to 65535"};
    }
    result.central.maxUpdateLength = static_cast<std::size_t>(bytes);
  }
  if (const json* list = optionalMember(value, "actions")) {
    const std::string where = member(path, "actions");
    if (!list->is_array()) throw Invalid{where, "expected an array"};
    for (std::size_t i = 0; i < list->size(); ++i) {
      result.actions.push_back(centralAction((*list)[i], element(where, i)));
    }
  }
  return result;
}

World world(const json& root) {
  // "(top level)" names the root only when it is not an object; its members' paths are bare keys.
  requireObject(root, "(top level)");
  onlyKnownMembers(root, "", {"state", "peripherals", "centrals"});
  World result;
  if (const json* power = optionalMember(root, "state")) result.state = state(*power, "state");
  if (const json* list = optionalMember(root, "peripherals")) {
    if (!list->is_array()) throw Invalid{"peripherals", "expected an array"};
    // A set, not a scan of the devices before: worlds of tens of thousands of devices load.
    std::set<Identifier> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
      VirtualPeripheral device = peripheral((*list)[i], element("peripherals", i));
      // A duplicate is reported at the id of its second occurrence.
      if (!seen.insert(device.id).second) {
        throw Invalid{element("peripherals", i) + ".id", "used twice"};
      }
      result.peripherals.push_back(std::move(device));
    }
  }
  if (const json* list = optionalMember(root, "centrals")) {
    if (!list->is_array()) throw Invalid{"centrals", "expected an array"};
    // A separate set, so a central may share an id with a peripheral.
    std::set<Identifier> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
      WorldCentral central = worldCentral((*list)[i], element("centrals", i));
      if (!seen.insert(central.central.id).second) {
        throw Invalid{element("centrals", i) + ".id", "used twice"};
      }
      result.centrals.push_back(std::move(central));
    }
  }
  return result;
}

}  // namespace

// Returns an empty string on success, else the problem. Nothing reaches the radio unless the whole
// text parsed.
std::string loadText(const std::string& text, SimRadio& radio) {
  World parsed;
  try {
    parsed = world(json::parse(text, nullptr, true, /*ignore_comments=*/true));
  } catch (const Invalid& invalid) {
    return invalid.path + ": " + invalid.problem;
  } catch (const json::exception& error) {
    // Covers syntax errors and any type error nlohmann raises on a conversion.
    return std::string("not valid JSON: ") + error.what();
  } catch (const std::exception& error) {
    // Catches anything else, such as an allocation failure, so loadText never throws for bad
    // input.
    return error.what();
  }
  // State first, then peripherals, then centrals; each central's settings are added before its
  // actions.
  radio.setState(parsed.state);
  for (auto& device : parsed.peripherals) radio.addPeripheral(std::move(device));
  for (auto& central : parsed.centrals) {
    radio.remoteCentrals().addCentral(central.central);
    radio.remoteCentrals().addActions(central.central.id, std::move(central.actions));
  }
  return {};
}

std::string loadFile(const std::string& path, SimRadio& radio) {
  std::ifstream file(path, std::ios::binary);
  // The same message is given for a missing file and an unreadable one.
  if (!file) return "cannot be read";
  std::ostringstream content;
  content << file.rdbuf();
  // Checked after the copy, because a read error shows only once the stream has been drained.
  if (file.bad()) return "cannot be read";
  return loadText(content.str(), radio);
}

std::unique_ptr<SimRadio> radioFromEnvironment() {
  // A program's radio serves for as long as the program runs, and no test reads its records.
  const auto emptyRadio = [] {
    return std::make_unique<SimRadio>(ManagerState::poweredOn, Records::dropped);
  };
  const char* path = std::getenv(kEnvironmentVariable);
  // Unset or empty: a powered-on radio with no devices.
  if (path == nullptr || *path == '\0') return emptyRadio();
  auto radio = emptyRadio();
  const std::string problem = loadFile(path, *radio);
  if (problem.empty()) return radio;
  // The problem goes to stderr, and the program goes on with a fresh, empty radio in place of the
  // one the file was loaded into.
  std::fprintf(stderr, "SimRadio: world file %s not used: %s\n", path, problem.c_str());
  return emptyRadio();
}

}  // namespace bt::SimWorld
