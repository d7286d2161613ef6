/*
 * Tests the fmx value types with no host present. It covers how FixPt formats, saturates and
 * parses, how the text and number views of Data follow the value set, and how BinaryData checks
 * its bounds. It also covers out-of-range reads from DataVect and ExprEnv calls made when no host
 * services are installed. The last two tests depend on no host having been installed in the
 * process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fmx/FMX.h"

namespace {

std::string utf8(const fmx::Text& text) {
  std::string bytes(text.GetSize() * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()));
  return bytes.c_str();
}

fmx::Text text(const char* bytes) {
  fmx::Text t;
  t.Assign(bytes);
  return t;
}

TEST(FixPt, FormatsInTheCLocaleAndSaturates) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"},     {3, "3"},           {-300, "-300"},
               {2.5, "2.5"}, {0.1 + 0.2, "0.3"}, {1e20, "1e+20"}};
  // 0.1 + 0.2 is not exactly 0.3 in binary yet formats as "0.3", and 1e20 comes out in exponent
  // form.
  for (const auto& c : cases) {
    fmx::FixPt n;
    n.AssignDouble(c.value);
    EXPECT_EQ(n.AsString(), c.text) << c.value;
  }
  fmx::FixPt big;
  big.AssignDouble(1e12);
  // Values beyond the 32-bit range saturate at its maximum.
  EXPECT_EQ(big.AsLong(), 2147483647);
  big.AssignDouble(std::nan(""));
  // NaN reads as 0 and formats as "?".
  EXPECT_EQ(big.AsLong(), 0);
  EXPECT_EQ(big.AsString(), "?");
}

TEST(FixPt, ReadsTheLeadingNumberOfAText) {
  EXPECT_EQ(fmx::FixPt::FromString("42").AsLong(), 42);
  // Leading spaces are skipped and reading stops where the number ends; a text with no number, or
  // an empty one, gives 0.
  EXPECT_EQ(fmx::FixPt::FromString("  -7.5 apples").AsFloat(), -7.5);
  EXPECT_EQ(fmx::FixPt::FromString("abc").AsFloat(), 0);
  EXPECT_EQ(fmx::FixPt::FromString("").AsFloat(), 0);
}

TEST(Data, TextAndNumberViewsFollowTheValueSet) {
  fmx::Data data;
  EXPECT_EQ(data.GetNativeType(), fmx::Data::kInvalid);
  data.SetAsText(text("12 monkeys"), fmx::Locale());
  EXPECT_EQ(data.GetNativeType(), fmx::Data::kText);
  // A text value reads as the number it starts with.
  EXPECT_EQ(data.GetAsNumber().AsLong(), 12);
  fmx::FixPt n;
  n.AssignInt(-300);
  data.SetAsNumber(n);
  EXPECT_EQ(data.GetNativeType(), fmx::Data::kNumber);
  EXPECT_EQ(utf8(data.GetAsText()), "-300");
  data.Clear(fmx::Data::kText);
  EXPECT_TRUE(data.IsEmpty());
}

TEST(BinaryData, StreamsAreReadWithinTheirBounds) {
  fmx::BinaryData binary;
  const char bytes[] = "0123456789";
  ASSERT_EQ(binary.Add(fmx::QuadChar('F', 'I', 'L', 'E'), 10, bytes), fmx::kNoError);
  ASSERT_EQ(binary.Add(fmx::QuadChar('J', 'P', 'E', 'G'), 3, bytes), fmx::kNoError);
  EXPECT_EQ(binary.GetCount(), 2);
  EXPECT_EQ(binary.GetIndex(fmx::QuadChar('J', 'P', 'E', 'G')), 1);
  EXPECT_EQ(binary.GetIndex(fmx::QuadChar('P', 'N', 'G', 'f')), -1);
  EXPECT_EQ(binary.GetSize(0), 10u);
  EXPECT_EQ(binary.GetSize(5), 0u);
  EXPECT_EQ(binary.GetTotalSize(), 13u);
  char out[10] = {};
  // Offset 7 with size 3 reads the last three of the ten bytes in stream 0; offset 8 would need a
  // byte at index 10.
  EXPECT_EQ(binary.GetData(0, 7, 3, out), fmx::kNoError);
  EXPECT_EQ(std::string(out, 3), "789");
  EXPECT_EQ(binary.GetData(0, 8, 3, out), fmx::kErrOutOfRange);
  // An offset near the 32-bit maximum is refused too, so the offset and size are not allowed to
  // wrap around.
  EXPECT_EQ(binary.GetData(0, 0xFFFFFFFFu, 2, out), fmx::kErrOutOfRange);
  // Index 2 is one past the two streams, and -1 is negative.
  EXPECT_EQ(binary.GetData(2, 0, 1, out), fmx::kErrOutOfRange);
  EXPECT_EQ(binary.GetData(-1, 0, 1, out), fmx::kErrOutOfRange);
  fmx::QuadChar type;
  binary.GetType(1, type);
  EXPECT_EQ(type.AsString(), "JPEG");
}

TEST(DataVect, OutOfRangeReadsAsEmpty) {
  fmx::DataVectUniquePtr vect;
  fmx::Data value;
  value.SetAsText(text("a"), fmx::Locale());
  vect->PushBack(value);
  EXPECT_EQ(vect->Size(), 1u);
  EXPECT_EQ(utf8(vect->AtAsText(0)), "a");
  EXPECT_EQ(vect->AtAsText(1).GetSize(), 0u);
  vect->PopBack();
  // A second PopBack on the now empty vector is expected to do nothing.
  vect->PopBack();
  EXPECT_TRUE(vect->IsEmpty());
}

TEST(ExprEnv, RegistrationWithoutAHostFails) {
  // Requires that no host services are installed in this process.
  ASSERT_EQ(fmx::installedHostServices(), nullptr);
  EXPECT_EQ(fmx::ExprEnv::RegisterExternalFunction(fmx::QuadChar('A', 'B', 'C', 'D'), 1, text("F"),
                                                   text("F"), 0, 0, 0, nullptr),
            fmx::kErrNoHost);
  EXPECT_EQ(fmx::ExprEnv::UnRegisterScriptStep(fmx::QuadChar('A', 'B', 'C', 'D'), 1),
            fmx::kErrNoHost);
}

TEST(ExprEnv, AnEnvironmentMadeWithoutAHostEvaluatesNothing) {
  ASSERT_EQ(fmx::installedHostServices(), nullptr);
  fmx::ExprEnvUniquePtr env;
  // Making the environment still succeeds; only its evaluation fails, leaving the result empty and
  // the session 0.
  ASSERT_NE(env.get(), nullptr);
  fmx::Data result;
  EXPECT_EQ(env->Evaluate(text("1+1"), result), fmx::kErrNoHost);
  EXPECT_TRUE(result.IsEmpty());
  EXPECT_EQ(env->SessionID(), 0u);
}

}  // namespace
