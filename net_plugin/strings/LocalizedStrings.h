#pragma once

#include <cstddef>

#include "fmx/FMX.h"

// The plug-in's localized strings as the host and the registration read them.
namespace halyon {

// Id of the options text the host asks for with the get-string message.
inline constexpr int kOptionsStringId = 131;
// The plug-in id and the options the host reads from it.
inline constexpr const char16_t* kPluginOptions = u"DRHY1YnYYnn";

// Copies the text of key "String<n>" into `buffer` (capacity `size` UTF-16 units), zero-
// terminated, when it is shorter than size - 1 units; otherwise leaves the buffer empty.
void ReadString(fmx::unit16* buffer, std::size_t size, unsigned long n);

// The same lookup for the registration texts; answers the number of units copied (0 for a
// missing or over-long text, a size under 2 or no buffer).
std::size_t Sub_OSXLoadString(unsigned long n, fmx::unit16* buffer, std::size_t size);

// The text of key "String<n>"; with `nameOnly`, only what comes before its first "(".
void Do_GetString(unsigned long n, fmx::Text& text, bool nameOnly);

// Answers a get-string message: string 128 and 129 are "String1" and "String2", 131 the
// plug-in's options; every other id leaves the buffer alone. Writes stay inside `capacity` units
// and end with a zero unit; a text that does not fit leaves the buffer empty.
void answerGetString(int stringId, fmx::unit16* buffer, std::size_t capacity);

}  // namespace halyon
