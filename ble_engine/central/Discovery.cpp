/*
 * Turns one advertisement into the fields a discovery record keeps, then checks those fields
 * against a scan's filters. readAdvertisement takes an entry only when its key is present and
 * holds the expected variant alternative. passesFilters reads only the resulting AdvertisedFields,
 * never the raw advertisement.
 */
#include "ble_engine/central/Discovery.h"

#include "ble_engine/formats/Formatter.h"
#include "fm_text/Utf8.h"

namespace ble {
namespace {

// Null both when the key is absent and when its value holds another alternative, so a malformed
// entry reads as missing.
template <class T>
const T* entry(const bt::AdvertisementData& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace

AdvertisedFields readAdvertisement(std::string_view deviceID,
                                   const std::optional<std::string>& peripheralName,
                                   const bt::AdvertisementData& data) {
  AdvertisedFields fields;

  if (const auto* localName = entry<std::string>(data, bt::advertisement::kLocalName)) {
    fields.name = fmtext::sanitizeUtf8(*localName);
  } else if (peripheralName) {
    fields.name = fmtext::sanitizeUtf8(*peripheralName);
  }
  // Compared after sanitizing, so the check sees the text that would be stored.
  if (fields.name && *fields.name == deviceID) fields.name.reset();

  // Fewer than two bytes leave the vendor unknown. For example, bytes 0x4C 0x00 give vendor ID
  // 0x004C.
  if (const auto* bytes = entry<bt::Bytes>(data, bt::advertisement::kManufacturerData);
      bytes != nullptr && bytes->size() >= 2) {
    // The company identifier comes first, least significant byte first.
    fields.vendorID = static_cast<std::uint16_t>((*bytes)[0] | (*bytes)[1] << 8);
  }

  if (const auto* uuids = entry<std::vector<bt::UUID>>(data, bt::advertisement::kServiceUUIDs)) {
    std::vector<std::string> texts;
    texts.reserve(uuids->size());
    for (const auto& uuid : *uuids) texts.push_back(uuid.text());
    fields.serviceUUIDs = std::move(texts);
  }

  if (const auto* serviceData =
          entry<std::map<bt::UUID, bt::Bytes>>(data, bt::advertisement::kServiceData)) {
    for (const auto& [uuid, bytes] : *serviceData) {
      fields.serviceData[uuid.text()] = Formatter::binaryToHex(bytes);
    }
  }

  // Only a double exactly equal to 1 counts; an absent entry, another kind or another number all
  // give false, so connectability is never unknown here.
  const auto* connectable = entry<double>(data, bt::advertisement::kIsConnectable);
  fields.connectable = connectable != nullptr && *connectable == 1;
  return fields;
}

bool passesFilters(const ScanOptions& options, const AdvertisedFields& fields) {
  // A case-sensitive prefix match. A device without a name fails whenever a name filter is set,
  // even an empty one.
  if (options.filterByName && !(fields.name && fields.name->starts_with(*options.filterByName))) {
    return false;
  }
  // A device with no vendor ID fails any vendor filter, since an empty optional never equals a set
  // one.
  if (options.filterByVendorID && fields.vendorID != options.filterByVendorID) return false;
  if (options.filterByConnectability && fields.connectable != *options.filterByConnectability) {
    return false;
  }
  return true;
}

}  // namespace ble
