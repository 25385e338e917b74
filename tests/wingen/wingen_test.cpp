/*
 * Checks the text and file helpers of the wingen module: hex strings of fixed width, integers as
 * decimal text, reals rounded to a given number of decimals whatever locale is in force, and
 * FileExistsAny on plain names, directories and wildcard patterns. Each test is independent,
 * except that the locale test must restore the C locale for those after it.
 */
#include "wingen/wingen.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include <unistd.h>

namespace rm::wingen {
namespace {

// Eight digits for a long and two for a byte, upper case and zero-padded, as 0x1A2B gives
// "00001A2B".
TEST(Hex, LongAndByte) {
  EXPECT_EQ(LongToHex(0), "00000000");
  EXPECT_EQ(LongToHex(0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(LongToHex(0x1A2B), "00001A2B");
  EXPECT_EQ(LongToHex(0xDEADBEEFu), "DEADBEEF");
  EXPECT_EQ(ByteToHex(0), "00");
  EXPECT_EQ(ByteToHex(10), "0A");
  EXPECT_EQ(ByteToHex(255), "FF");
}

TEST(IntToText, Forms) {
  EXPECT_EQ(IntToText(5), "5");
  EXPECT_EQ(IntToText(-12), "-12");
  EXPECT_EQ(IntToText(0), "0");
  // The most negative int32 has no positive counterpart, yet still comes out whole.
  EXPECT_EQ(IntToText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(RealToText, OneDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0.0"},           {40, "40.0"},           {85.27, "85.3"},
      {0.25, "0.3"},        {1234567.89, "1234567.9"}, {-0.04, "-0.0"},
      {-2.25, "-2.3"},      {0.05, "0.1"},          {9.96, "10.0"},
      {99.95, "100.0"},     {65.0099, "65.0"},      {8.455200768, "8.5"},
      {66.57, "66.6"},      {1e-9, "0.0"},          {0.95, "0.9"},  // 0.94999999999999996 in 18 digits
  };
  // Halves round away from zero (0.25 gives "0.3", -2.25 gives "-2.3"), and a negative value that
  // rounds to zero keeps its sign, as -0.04 gives "-0.0".
  for (const auto& c : cases) EXPECT_EQ(RealToText(1, c.value), c.text) << c.value;
}

TEST(RealToText, OtherDecimals) {
  EXPECT_EQ(RealToText(0, 2.5), "3");
  EXPECT_EQ(RealToText(0, 0.4), "0");
  EXPECT_EQ(RealToText(3, 1.0005), "1.000");  // stored as 1.00049999999999994
  EXPECT_EQ(RealToText(2, 123.0), "123.00");
}

TEST(RealToText, IgnoresCommaLocale) {
  // The name of a German locale differs between the C libraries.
  const char* set = nullptr;
  for (const char* name : {"de_DE.UTF-8", "German_Germany.1252", "de-DE"}) {
    set = std::setlocale(LC_ALL, name);
    if (set != nullptr) break;
  }
  // With no German locale the test fails rather than passing unchecked.
  ASSERT_NE(set, nullptr) << "no German locale (de_DE.UTF-8) is installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is really in force
  // Under a comma locale the result still has a point and no group separator.
  EXPECT_EQ(RealToText(1, 1234.56), "1234.6");
  // Later tests rely on the C locale's point.
  std::setlocale(LC_ALL, "C");
}

TEST(FileExistsAny, EntriesOfEveryKind) {
  namespace fs = std::filesystem;
  // The process id keeps simultaneous runs out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("wingen_test_" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / ".hidden") << "x";
  EXPECT_TRUE(FileExistsAny((dir / ".hidden").string()));
  EXPECT_TRUE(FileExistsAny((dir / "sub").string()));
  EXPECT_TRUE(FileExistsAny((dir / "*").string()));
  EXPECT_TRUE(FileExistsAny((dir / ".h*").string()));
  EXPECT_TRUE(FileExistsAny((dir / "*n").string())) << "a wildcard admits hidden entries";
  EXPECT_FALSE(FileExistsAny((dir / "missing").string()));
  // A path through a missing directory is simply false.
  EXPECT_FALSE(FileExistsAny((dir / "missing" / "x").string()));
  EXPECT_FALSE(FileExistsAny(""));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rm::wingen
