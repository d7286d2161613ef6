/*
 * Looks up the plug-in's texts by number in the compiled string table and hands them to the host.
 * The number n always becomes the key "String<n>" before the lookup. copyIfShorter is the only
 * path that writes a text into a caller's buffer, and it copies nothing when the text and its zero
 * unit do not fit. Do_GetString reads through Sub_OSXLoadString and may then cut the text at its
 * first "(".
 */
#include "net_plugin/strings/LocalizedStrings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "net_plugin/strings/BundleStrings.h"

namespace halyon {
namespace {

// Registration texts are read into a buffer of this many units.
constexpr std::size_t kRegistrationBufferUnits = 1024;
constexpr int kPluginNameStringId = 128;
constexpr int kPluginDescriptionStringId = 129;

// The key comes from the number, so 105 looks up "String105"; a number with no entry answers
// nothing.
std::optional<std::u16string_view> stringNumber(unsigned long n) {
  return localizedString(kLocalizableTable, "String" + std::to_string(n));
}

// Copies `text` and a zero unit when the text is shorter than size - 1 units; answers the
// units copied.
std::size_t copyIfShorter(std::u16string_view text, fmx::unit16* buffer, std::size_t size) {
  // Needs room for the text, its zero unit and one unit more: with size 4, a 3-unit text is
  // refused (3 + 1 >= 4) and a 2-unit text is copied.
  if (text.size() + 1 >= size) return 0;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return text.size();
}

}  // namespace

void ReadString(fmx::unit16* buffer, std::size_t size, unsigned long n) {
  if (!buffer || size == 0) return;
  // Emptied first, so a missing or refused text leaves an empty string and never old contents.
  buffer[0] = 0;
  if (const auto text = stringNumber(n)) copyIfShorter(*text, buffer, size);
}

std::size_t Sub_OSXLoadString(unsigned long n, fmx::unit16* buffer, std::size_t size) {
  // Under 2 units no text could pass copyIfShorter's check.
  if (!buffer || size < 2) return 0;
  buffer[0] = 0;
  const auto text = stringNumber(n);
  return text ? copyIfShorter(*text, buffer, size) : 0;
}

void Do_GetString(unsigned long n, fmx::Text& text, bool nameOnly) {
  fmx::unit16 buffer[kRegistrationBufferUnits];
  std::size_t length = Sub_OSXLoadString(n, buffer, kRegistrationBufferUnits);
  // Keeps what comes before "(", so "Hyon_Send( host ; ...)" becomes "Hyon_Send"; when there is no
  // "(", find stops at the end and the whole length stays.
  if (nameOnly)
    length =
        static_cast<std::size_t>(std::find(buffer, buffer + length, fmx::unit16{u'('}) - buffer);
  text.AssignUnicodeWithLength(buffer, static_cast<fmx::uint32>(length));
}

void answerGetString(int stringId, fmx::unit16* buffer, std::size_t capacity) {
  switch (stringId) {
    case kPluginNameStringId: ReadString(buffer, capacity, 1); break;
    case kPluginDescriptionStringId: ReadString(buffer, capacity, 2); break;
    case kOptionsStringId: {
      if (!buffer || capacity == 0) return;
      const std::u16string_view options(kPluginOptions);
      buffer[0] = 0;
      // The options go in only when they fit with their zero unit; otherwise the buffer stays
      // empty.
      if (options.size() < capacity) {
        std::copy(options.begin(), options.end(), buffer);
        buffer[options.size()] = 0;
      }
      break;
    }
    default: break;
  }
}

}  // namespace halyon
