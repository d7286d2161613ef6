/*
 * Parses, checks and re-encodes a local profile: a JSON array of services, each with a
 * "characteristics" array. loadProfile checks the UTF-8, parses without exceptions, then decodes
 * with helpers that throw DecodeFailure carrying the path down to the bad value. loadProfile
 * catches that and turns it into a wrong-parameters status through messageOf. isValidProfile is a
 * separate step on an already decoded profile, checking UUIDs, properties, format, protection and
 * duplicate pairs. encode writes a profile back with members in a fixed order.
 */
#include "ble_engine/documents/LocalProfile.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "ble_api/Errors.h"
#include "ble_engine/documents/JSONDocument.h"
#include "ble_engine/formats/Formatter.h"
#include "fm_text/Characters.h"
#include "fm_text/Lowercase.h"
#include "fm_text/Utf8.h"

namespace ble::LocalProfileDocument {
namespace {

using json = nlohmann::json;
using Path = std::vector<std::string>;

// Why decoding stopped, with the path from the root down to the failing value.
struct DecodeFailure {
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
  Kind kind;
  Path path;
  std::string detail;  // the expected type, or the missing member
};

// Every decode helper below unwinds to loadProfile through this on failure, so each one either
// returns a value or does not return.
[[noreturn]] void fail(DecodeFailure::Kind kind, Path path, std::string detail) {
  throw DecodeFailure{kind, std::move(path), std::move(detail)};
}

// Each call gets its own copy. For example, child({"Index 0"}, "UUID") gives {"Index 0", "UUID"},
// and the parent path is left unchanged.
Path child(const Path& path, std::string step) {
  Path next = path;
  next.push_back(std::move(step));
  return next;
}

// A value of the expected type must be there: null is a missing value, any other kind a
// type mismatch.
void expect(const json& value, bool matches, const Path& path, const char* type) {
  if (matches) return;
  fail(value.is_null() ? DecodeFailure::Kind::valueNotFound : DecodeFailure::Kind::typeMismatch,
       path, type);
}

// An absent key fails as keyNotFound, with the parent path and the key as detail. A present null
// is returned, and the caller's expect reports it as valueNotFound.
const json& required(const json& object, const char* key, const Path& path) {
  const auto it = object.find(key);
  if (it == object.end()) fail(DecodeFailure::Kind::keyNotFound, path, key);
  return *it;
}

// An optional member: absent and null both mean no value.
const json* optional(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredString(const json& object, const char* key, const Path& path) {
  const json& value = required(object, key, path);
  // Type errors carry the key in their path, so messageOf can name the member.
  expect(value, value.is_string(), child(path, key), "String");
  return value.get<std::string>();
}

std::optional<std::string> optionalString(const json& object, const char* key, const Path& path) {
  const json* value = optional(object, key);
  if (value == nullptr) return std::nullopt;
  expect(*value, value->is_string(), child(path, key), "String");
  return value->get<std::string>();
}

std::optional<bool> optionalBool(const json& object, const char* key, const Path& path) {
  const json* value = optional(object, key);
  if (value == nullptr) return std::nullopt;
  expect(*value, value->is_boolean(), child(path, key), "Bool");
  return value->get<bool>();
}

// Whole numbers are taken in any JSON spelling (7, 7.0, 7e0); a fraction or a number outside
// the 64-bit range does not fit.
std::optional<std::int64_t> optionalInt(const json& object, const char* key, const Path& path) {
  const json* value = optional(object, key);
  if (value == nullptr) return std::nullopt;
  const Path at = child(path, key);
  // Signed integers pass straight through. Unsigned ones pass only up to INT64_MAX, so
  // 9223372036854775808 fails.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value->is_number_float()) {
    const double number = value->get<double>();
    // 2^63 is the first double outside the range; every double below it is representable.
    if (std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
        number < 0x1p63) {
      return static_cast<std::int64_t>(number);
    }
  }
  // Strings, bools, arrays, objects and out-of-range numbers all end here as a mismatch expecting
  // "Int"; null never arrives, since optional filtered it out.
  fail(DecodeFailure::Kind::typeMismatch, at, "Int");
}

// For example, index 2 gives the step "Index 2", which messageOf may quote as a key.
std::string indexStep(std::size_t index) {
  return "Index " + std::to_string(index);
}

// Only the listed keys are read and any other member is ignored. Required members are read first,
// so their failures are the ones reported.
LocalCharacteristicJSON decodeCharacteristic(const json& value, const Path& path) {
  expect(value, value.is_object(), path, "Object");
  LocalCharacteristicJSON c;
  c.UUID = requiredString(value, "UUID", path);
  c.properties = requiredString(value, "properties", path);
  c.protection = optionalInt(value, "protection", path);
  c.afterRead = optionalString(value, "afterRead", path);
  c.afterWrite = optionalString(value, "afterWrite", path);
  c.afterSubscribe = optionalString(value, "afterSubscribe", path);
  c.afterUnsubscribe = optionalString(value, "afterUnsubscribe", path);
  c.format = optionalString(value, "format", path);
  c.encrypted = optionalBool(value, "encrypted", path);
  return c;
}

LocalServiceJSON decodeService(const json& value, const Path& path) {
  expect(value, value.is_object(), path, "Object");
  LocalServiceJSON service;
  service.UUID = requiredString(value, "UUID", path);
  const json& list = required(value, "characteristics", path);
  const Path listPath = child(path, "characteristics");
  expect(list, list.is_array(), listPath, "Array");
  // Each element's path is the list path plus its index, for example {"Index 0",
  // "characteristics", "Index 1"}.
  for (std::size_t i = 0; i < list.size(); ++i) {
    service.characteristics.push_back(decodeCharacteristic(list[i], child(listPath, indexStep(i))));
  }
  return service;
}

LocalProfile decodeProfile(const json& document) {
  // The root path is empty, so a root that is not an array has no key and ends in the generic
  // "Unsupported JSON format".
  expect(document, document.is_array(), {}, "Array");
  LocalProfile services;
  for (std::size_t i = 0; i < document.size(); ++i) {
    services.push_back(decodeService(document[i], {indexStep(i)}));
  }
  return services;
}

Status wrongParameters(std::string message) {
  return Status::error(Errors::kWrongParameters, std::move(message));
}

std::string messageOf(const DecodeFailure& failure) {
  // The key is the last path step, which can be an index step. A characteristic given as a string
  // reports "Type mismatch for 'Index 3' (expected Object)".
  const auto key = getKeyFromContext(failure.path);
  switch (failure.kind) {
    case DecodeFailure::Kind::typeMismatch:
      if (!key) break;
      return "Type mismatch for '" + *key + "' (expected " + failure.detail + ")";
    case DecodeFailure::Kind::valueNotFound:
      if (!key) break;
      return "Missing value for '" + *key + "' (expected " + failure.detail + ")";
    // Names only the missing member, not where it was missing.
    case DecodeFailure::Kind::keyNotFound: return "Missing key '" + failure.detail + "'";
    case DecodeFailure::Kind::dataCorrupted: break;
  }
  // Reached by a mismatch or missing value with an empty path, and by dataCorrupted.
  return "Unsupported JSON format";
}

bool allHex(std::string_view text) {
  for (char c : text) {
    if (!fmtext::isHexDigit(c)) return false;
  }
  return true;
}

// Splits on '|' without regard to case, and empty pieces are skipped. "Read||NOTIFY|" and the
// empty string pass, while "read|indicate" fails naming "indicate".
Status checkProperties(const std::string& properties) {
  const std::string lowered = fmtext::lowercased(properties);
  std::size_t start = 0;
  // The <= lets the piece after a trailing bar be examined; the break below is what ends the loop.
  while (start <= lowered.size()) {
    const std::size_t bar = lowered.find('|', start);
    const std::size_t end = bar == std::string::npos ? lowered.size() : bar;
    const std::string piece = lowered.substr(start, end - start);
    if (!piece.empty() && piece != "read" && piece != "write" && piece != "notify" &&
        piece != "writewithoutresponse") {
      return wrongParameters("Invalid characteristic property: " + piece);
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return Status::ok();
}

}  // namespace

std::optional<std::string> getKeyFromContext(const std::vector<std::string>& codingPath) {
  if (codingPath.empty()) return std::nullopt;
  return codingPath.back();
}

Result<LocalProfile, Status> loadProfile(std::string_view text) {
  // Checked before parsing, so ill-formed bytes get their own message rather than a parse error.
  if (!fmtext::isValidUtf8(text)) return wrongParameters("Input is not a UTF-8 string");
  try {
    // With exceptions off, a syntax error yields a discarded value instead of throwing. The
    // catch-all below covers any other exception raised while decoding.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return wrongParameters("Unsupported JSON format");
    return decodeProfile(document);
  } catch (const DecodeFailure& failure) {
    return wrongParameters(messageOf(failure));
  } catch (...) {
    return wrongParameters("Input is not a valid JSON");
  }
}

bool isUUIDString(std::string_view text) {
  // Accepts 4 or 8 hex digits, or 36 characters as 8-4-4-4-12 hex groups joined by hyphens. For
  // example, "180D" passes and "180" fails.
  if (text.size() == 4 || text.size() == 8) return allHex(text);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPlace ? text[i] != '-' : !fmtext::isHexDigit(text[i])) return false;
  }
  return true;
}

Status isValidProfile(const LocalProfile& services) {
  // Pairs are compared exactly, so one characteristic UUID may repeat across services. "2a37" and
  // "2A37" count as different.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& service : services) {
    if (!isUUIDString(service.UUID)) return wrongParameters("Invalid service UUID");
    for (const auto& c : service.characteristics) {
      if (!isUUIDString(c.UUID)) return wrongParameters("Invalid characteristic UUID");
      if (Status status = checkProperties(c.properties); !status.isOk()) return status;
      if (c.format && !Formatter::formatTypeFromString(*c.format)) {
        return wrongParameters("Invalid characteristic format");
      }
      if (c.protection && *c.protection < 0) {
        return wrongParameters("Protection level must be a non-negative integer");
      }
      // Checks run in this order and stop at the first failure, so a characteristic with several
      // faults reports only the earliest.
      if (!seen.emplace(service.UUID, c.UUID).second) {
        return wrongParameters("Duplicate characteristic UUID combination");
      }
    }
  }
  return Status::ok();
}

// Optional members are written only when present, in the order UUID, properties, protection, the
// four scripts, format, encrypted. Nulls in a loaded document therefore do not come back.
std::string encode(const LocalProfile& services) {
  using ordered = nlohmann::ordered_json;
  ordered document = ordered::array();
  for (const auto& service : services) {
    ordered characteristics = ordered::array();
    for (const auto& c : service.characteristics) {
      ordered item = ordered::object();
      item["UUID"] = c.UUID;
      item["properties"] = c.properties;
      if (c.protection) item["protection"] = *c.protection;
      if (c.afterRead) item["afterRead"] = *c.afterRead;
      if (c.afterWrite) item["afterWrite"] = *c.afterWrite;
      if (c.afterSubscribe) item["afterSubscribe"] = *c.afterSubscribe;
      if (c.afterUnsubscribe) item["afterUnsubscribe"] = *c.afterUnsubscribe;
      if (c.format) item["format"] = *c.format;
      if (c.encrypted) item["encrypted"] = *c.encrypted;
      characteristics.push_back(std::move(item));
    }
    ordered entry = ordered::object();
    entry["UUID"] = service.UUID;
    entry["characteristics"] = std::move(characteristics);
    document.push_back(std::move(entry));
  }
  return encodeDocument(document);
}

}  // namespace ble::LocalProfileDocument
