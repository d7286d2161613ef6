/*
 * Checks that optionLines splits at every carriage return, keeping empty pieces and leaving a
 * following line feed at the start of the next line.
 */
#include "fm_text/OptionsText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;

TEST(OptionLines, EveryCarriageReturnStartsALine) {
  EXPECT_THAT(fmtext::optionLines("a=1"), ElementsAre("a=1"));
  EXPECT_THAT(fmtext::optionLines("a=1\rb=2\r"), ElementsAre("a=1", "b=2", ""));
  EXPECT_THAT(fmtext::optionLines("\r\n"), ElementsAre("", "\n"));
  EXPECT_THAT(fmtext::optionLines(""), ElementsAre(""));
}

}  // namespace
