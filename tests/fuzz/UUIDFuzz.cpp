// UUID and device ID texts: whatever reads has one canonical text that reads back to it.

#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "ble_engine/documents/LocalProfile.h"
#include "ble_engine/options/ScanOptions.h"
#include "bluetooth/UUID.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  // A parsed UUID's canonical text must parse back to the same UUID, and every text UUID::parse
  // takes must also pass isUUIDString.
  if (const auto uuid = bt::UUID::parse(text)) {
    fuzz::require(bt::UUID::parse(uuid->text()) == uuid, "a UUID's text reads back");
    (void)uuid->description();
    fuzz::require(ble::LocalProfileDocument::isUUIDString(text), "profile UUIDs are UUIDs");
  }
  // Identifier::parse and isDeviceIDText must agree both ways: an identifier's text passes the
  // check, and any text that passes it parses.
  if (const auto id = bt::Identifier::parse(text)) {
    fuzz::require(bt::isDeviceIDText(id->text()), "an identifier's text is a device ID");
    fuzz::require(bt::Identifier::parse(id->text()) == id, "an identifier's text reads back");
  }
  if (bt::isDeviceIDText(text)) {
    fuzz::require(bt::Identifier::parse(text).has_value(), "a device ID reads");
  }
  // A scan filter UUID must round trip through UUID::parse, as a plain UUID does.
  if (const auto filter = ble::bluetoothUUID(text)) {
    fuzz::require(bt::UUID::parse(filter->text()) == filter, "a filter UUID's text reads back");
  }
  return 0;
}
