#include "fmx/Utf16.h"

#include <utf8.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <iterator>

namespace fmx::utf16 {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
bool isSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The length of the well-formed sequence at `at` (2 to 4 bytes, its lead not ASCII), its code
// point in `codePoint`; 0 when an ill-formed one starts there: a continuation or unused lead
// byte, a missing continuation byte, an overlong form, a surrogate or a value above U+10FFFF.
// Such a byte becomes one U+FFFD and decoding goes on at the byte after it.
std::size_t decodeSequence(const unsigned char* at, const unsigned char* end,
                           std::uint32_t& codePoint) {
  const unsigned lead = *at;
  std::size_t length = 0;
  std::uint32_t smallest = 0;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) {
    length = 2;
    smallest = 0x80;
    codePoint = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    smallest = 0x800;
    codePoint = lead & 0x0F;
  } else if (lead < 0xF8) {
    length = 4;
    smallest = 0x10000;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - at) < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (at[i] & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

#if defined(__x86_64__)
// Widens the ASCII at `in` 32 bytes at a time, up to the first block that holds another byte;
// only where the processor has the instructions (hasWideBlocks()).
__attribute__((target("avx2"))) void widenAsciiBlocks(const unsigned char*& in,
                                                     const unsigned char* end, char16_t*& out) {
  while (end - in >= 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (_mm256_movemask_epi8(block) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(block)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(block, 1)));
    in += 32;
    out += 32;
  }
}

bool hasWideBlocks() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::u16string fromUtf8(std::string_view bytes) {
  std::u16string out;
  assignFromUtf8(bytes, out);
  return out;
}

void assignFromUtf8(std::string_view bytes, std::u16string& units) {
  // No byte gives more than one unit (a four-byte sequence gives two), so one pass writes into
  // storage sized for the worst case, which is then cut to what was written.
  units.resize(bytes.size());
  char16_t* const first = units.data();
  char16_t* out = first;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = in + bytes.size();
  while (in != end) {
    // Received text is mostly ASCII: whole blocks of it widen without a look at each byte.
#if defined(__x86_64__)
    if (hasWideBlocks()) widenAsciiBlocks(in, end, out);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - in >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      if (_mm_movemask_epi8(block) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(block, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(block, zero));
      in += 16;
      out += 16;
    }
#endif
    while (end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      if ((word & kHighBits) != 0) break;
      for (int i = 0; i < 8; ++i) out[i] = in[i];
      in += 8;
      out += 8;
    }
    while (in != end && *in < 0x80) *out++ = *in++;
    if (in == end) break;
    std::uint32_t codePoint = 0;
    const std::size_t length = decodeSequence(in, end, codePoint);
    if (length == 0) {
      *out++ = static_cast<char16_t>(kReplacement);
      ++in;
      continue;
    }
    in += length;
    if (codePoint < 0x10000) {
      *out++ = static_cast<char16_t>(codePoint);
    } else {
      codePoint -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (codePoint >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    }
  }
  units.resize(static_cast<std::size_t>(out - first));
}

std::u16string fromLatin1(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  return out;
}

std::size_t characterLength(std::u16string_view units, std::size_t position) {
  return isHighSurrogate(units[position]) && position + 1 < units.size() &&
                 isLowSurrogate(units[position + 1])
             ? 2
             : 1;
}

std::size_t encodeCharacterAt(std::u16string_view units, std::size_t position, std::string& out) {
  const std::size_t length = characterLength(units, position);
  if (length == 1 && isSurrogate(units[position])) {
    utf8::unchecked::append(kReplacement, std::back_inserter(out));
  } else {
    const auto first = units.begin() + static_cast<std::ptrdiff_t>(position);
    utf8::unchecked::utf16to8(first, first + static_cast<std::ptrdiff_t>(length),
                              std::back_inserter(out));
  }
  return length;
}

std::size_t encodeLatin1CharacterAt(std::u16string_view units, std::size_t position,
                                    std::string& out) {
  const std::size_t length = characterLength(units, position);
  const char16_t unit = units[position];
  out += length == 1 && unit <= 0xFF ? static_cast<char>(unit) : '?';
  return length;
}

std::string toUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) i += encodeCharacterAt(units, i, out);
  return out;
}

}  // namespace fmx::utf16
