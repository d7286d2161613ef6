/*
 * Splits options text into string views into `text`, so the text must outlive them; "a=1\rb=2\r"
 * gives "a=1", "b=2" and "".
 */
#include "fm_text/OptionsText.h"

namespace fmtext {

std::vector<std::string_view> optionLines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) {
      result.push_back(text.substr(start));
      return result;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace fmtext
