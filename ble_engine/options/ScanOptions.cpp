/*
 * Parses scan options text into a ScanOptions record, and reads the Bluetooth UUID strings used as
 * service filters. parseScanOptions splits the lines and hands each key=value pair to apply. apply
 * matches the key regardless of case and fills one field; the first failure stops the parse and is
 * returned. An empty value, or "any" where allowed, leaves a filter as it was rather than failing.
 * bluetoothUUID trims whitespace, requires the short forms in lower-case hex, and leaves the
 * 36-character form to bt::UUID::parse.
 */
#include "ble_engine/options/ScanOptions.h"

#include <cmath>

#include "ble_engine/options/OptionLines.h"
#include "fm_text/Characters.h"
#include "fm_text/Lowercase.h"
#include "fm_text/Numbers.h"
#include "fm_text/OptionsText.h"
#include "fm_text/Utf8.h"

namespace ble {
namespace {

Status invalidValue(const std::string& key) {
  return Status::error(Errors::kWrongParameters, "Invalid " + key + " value");
}

// A decimal company identifier: an optional sign ("-" only for zero) and digits.
std::optional<std::uint16_t> parseVendorID(std::string_view value) {
  bool negative = false;
  std::size_t i = 0;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    i = 1;
  }
  if (i == value.size()) return std::nullopt;
  std::uint32_t number = 0;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(value[i] - '0');
    // Checked after each digit, so "65536" fails and a long text cannot overflow the 32-bit total.
    if (number > 0xFFFF) return std::nullopt;
  }
  // "-0" reads as 0; any other negative value fails.
  if (negative && number != 0) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

bool isLowerHex(char32_t c) {
  // True only for 0-9 and a-f, because an upper-case digit such as 'A' lower-cases to a different
  // character.
  return fmtext::isHexDigit(c) && fmtext::lowercaseAscii(c) == c;
}

// Applies one option to `record`; fails with the option's message.
Status apply(const options::Option& option, ScanOptions& record, const ScriptBinder& scripts) {
  const std::string key = fmtext::lowercasedForMatching(option.key);
  const std::string& value = option.value;
  // The lower-cased value serves the word comparisons below, while filterbyname keeps the value as
  // written.
  const std::string word = fmtext::lowercasedForMatching(value);

  if (key == "stopafter") {
    const auto seconds = options::secondsOrNever(value);
    if (!seconds) return invalidValue(option.key);
    record.stopAfter = *seconds;
  } else if (key == "minrssi") {
    const auto number = fmtext::parseFloat(value);
    // Any finite number, negative included, is accepted; "inf" and "nan" are refused.
    if (!number || !std::isfinite(*number)) return invalidValue(option.key);
    record.minRSSI = *number;
  } else if (key == "filterbyname") {
    // An empty name leaves any earlier name filter in place.
    if (!value.empty()) record.filterByName = value;
  } else if (key == "filterbyvendorid") {
    if (value.empty() || word == "any") return Status::ok();
    const auto vendor = parseVendorID(value);
    if (!vendor) return invalidValue(option.key);
    record.filterByVendorID = *vendor;
  } else if (key == "filterbyservice") {
    if (value.empty()) return Status::ok();
    // Passing the lower-cased word means upper-case hex such as "180D" is accepted here, even
    // though bluetoothUUID itself requires lower case for short forms.
    const auto uuid = bluetoothUUID(word);
    if (!uuid) return invalidValue(option.key);
    // Replaces the whole list with one UUID, so a second filterbyservice line overwrites the first
    // instead of adding to it.
    record.filterByServices = std::vector<bt::UUID>{*uuid};
  } else if (key == "filterbyconnectability") {
    if (value.empty() || word == "any") return Status::ok();
    if (word == "connectable") {
      record.filterByConnectability = true;
    } else if (word == "notconnectable") {
      record.filterByConnectability = false;
    } else {
      return invalidValue(option.key);
    }
  } else if (key == "makeupdates") {
    // Only "true" or "false" in any case is accepted; unlike the filters, an empty value fails.
    if (word != "true" && word != "false") return invalidValue(option.key);
    record.makeUpdates = word == "true";
  } else if (key == "obsoleteafter") {
    const auto seconds = options::secondsOrNever(value);
    if (!seconds) return invalidValue(option.key);
    record.obsoleteAfter = *seconds;
  } else if (key == "ondiscovery") {
    record.onDiscovery = scripts.bind(value);
  } else {
    // The message uses the key as written, not lower-cased.
    return Status::error(Errors::kWrongParameters, "Unknown scan option: " + option.key);
  }
  return Status::ok();
}

}  // namespace

Result<ScanOptions, Status> parseScanOptions(std::string_view text, const ScriptBinder& scripts) {
  ScanOptions record;
  if (text.empty()) return record;
  for (const std::string_view line : fmtext::optionLines(text)) {
    const auto option = options::keyValue(line);
    if (!option) return Status::error(Errors::kWrongParameters, "Invalid format for scan option");
    // The first failing line's status is returned, and the changes from earlier lines are dropped
    // with the record.
    if (Status status = apply(*option, record, scripts); !status.isOk()) return status;
  }
  return record;
}

std::optional<bt::UUID> bluetoothUUID(std::string_view text) {
  const auto decoded = fmtext::decodeUtf8(text);
  if (!decoded) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = decoded->size();
  while (first < last && fmtext::isWhitespace((*decoded)[first])) ++first;
  while (last > first && fmtext::isWhitespace((*decoded)[last - 1])) --last;
  // This is the length in code points: " 180d " trims to length 4.
  const std::size_t length = last - first;
  std::string trimmed;
  for (std::size_t i = first; i < last; ++i) fmtext::appendUtf8(trimmed, (*decoded)[i]);
  if (length == 4 || length == 8) {
    for (std::size_t i = first; i < last; ++i) {
      if (!isLowerHex((*decoded)[i])) return std::nullopt;
    }
    // The short forms must be lower-case hex: "180d" is passed on, while "180D" gives nothing.
    return bt::UUID::parse(trimmed);
  }
  // This checks the byte size of the trimmed text; digit and hyphen placement are left to
  // bt::UUID::parse.
  if (trimmed.size() != 36) return std::nullopt;
  return bt::UUID::parse(trimmed);
}

}  // namespace ble
