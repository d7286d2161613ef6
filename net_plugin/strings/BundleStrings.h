#pragma once

#include <optional>
#include <string_view>

// The plug-in bundle's localized strings, compiled into the plug-in: it reads nothing from disk.
namespace halyon {

inline constexpr std::string_view kLocalizableTable = "Localizable";

// The text of `key` in the string table `table`, or nothing when the table or the key is not
// there.
std::optional<std::u16string_view> localizedString(std::string_view table, std::string_view key);

}  // namespace halyon
