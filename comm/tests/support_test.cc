#include "comm/support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm/tests/pc_fixture.h"

namespace comm {
namespace {

struct DateCase {
  int16_t day, month, year;
  uint16_t day_number;
};

TEST(Calendar, DayNumbers) {
  const DateCase cases[] = {
      {1, 1, 1900, 0},        {31, 1, 1900, 30},      {1, 2, 1900, 31},
      {28, 2, 1900, 58},      {1, 3, 1900, 59},       {29, 2, 1900, 65535},
      {1, 1, 70, 25567},      {1, 1, 1970, 25567},    {1, 1, 2000, 36524},
      {29, 2, 2000, 36583},   {31, 12, 2078, 65378},  {1, 1, 2079, 65535},
      {31, 12, 1899, 65535},  {0, 1, 1990, 65535},    {1, 13, 1999, 65535},
      {31, 4, 1999, 65535},   {-1, 1, 1990, 65535},   {1, 0, 1990, 65535},
      {1, 1, -1, 65535},      {29, 2, 96, 35122},
  };
  StartPc();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
    EXPECT_EQ(DayNumber(c.day, c.month, c.year), c.day_number);
    EXPECT_EQ(IsValidDate(c.day, c.month, c.year), c.day_number != 65535);
  }
}

// Every valid day is one more than the day before it, across every month
// end and leap day of the whole range.
TEST(Calendar, DayNumbersCountEveryDay) {
  StartPc();
  const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t expected = 0;
  for (int16_t year = 1900; year <= 2078; ++year) {
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    for (int16_t month = 1; month <= 12; ++month) {
      int days = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
      ASSERT_EQ(DaysInMonth(month, year), days) << month << "/" << year;
      for (int16_t day = 1; day <= days; ++day) {
        ASSERT_EQ(DayNumber(day, month, year), expected) << day << "." << month << "." << year;
        ++expected;
      }
      ASSERT_FALSE(IsValidDate(static_cast<int16_t>(days + 1), month, year));
    }
  }
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  StartPc();
  const std::pair<int16_t, bool> leap[] = {{1900, false}, {1996, true}, {1999, false}, {2000, true},
                                           {2100, false}, {2400, true}, {4000, false}, {8000, false},
                                           {96, true}};
  for (auto [year, is_leap] : leap) EXPECT_EQ(IsLeapYear(year), is_leap) << year;

  const struct {
    int16_t month, year;
    uint16_t days;
  } months[] = {{2, 1996, 29}, {2, 1900, 28}, {2, 0, 28}, {2, 96, 29}, {4, 1999, 30},
                {12, 1999, 31}, {0, 1999, 0}, {13, 1999, 0}, {-1, 1999, 0}};
  for (const auto& m : months) EXPECT_EQ(DaysInMonth(m.month, m.year), m.days) << m.month << "/" << m.year;
}

TEST(Calendar, CenturyPivotMovesTwoDigitYears) {
  StartPc();
  EXPECT_EQ(CenturyPivot, 1900);
  EXPECT_FALSE(IsValidDate(29, 2, 0));  // 1900
  CenturyPivot = 1950;
  EXPECT_TRUE(IsValidDate(29, 2, 0));   // 2000
  EXPECT_EQ(DayNumber(1, 1, 49), DayNumber(1, 1, 2049));
  EXPECT_EQ(DayNumber(1, 1, 50), DayNumber(1, 1, 1950));
  EXPECT_EQ(DaysInMonth(2, 0), 29);
  StartPc();
  EXPECT_EQ(CenturyPivot, 1900);
}

TEST(Support, InRange) {
  const struct {
    uint16_t value, low, high;
    bool in;
  } cases[] = {{10, 10, 20, true}, {20, 10, 20, true}, {15, 10, 20, true}, {9, 10, 20, false},
               {21, 10, 20, false}, {0, 0, 0, true}, {65535, 0, 65535, true}, {5, 20, 10, false}};
  for (const auto& c : cases) EXPECT_EQ(InRange(c.value, c.low, c.high), c.in) << c.value;
}

// With the policy in force a request the heap cannot meet gives a null block
// and the program goes on; without it the run time would stop with error 203.
TEST(Support, AllocateReportsExhaustionInsteadOfEnding) {
  setenv("VPC_HEAP", "100", 1);
  StartPc();
  unsetenv("VPC_HEAP");

  void* block = reinterpret_cast<void*>(1);
  EXPECT_FALSE(Allocate(block, 200));
  EXPECT_EQ(block, nullptr);

  void* small = nullptr;
  ASSERT_TRUE(Allocate(small, 60));
  EXPECT_EQ(pc::HeapInUse(), 60u);
  void* empty = nullptr;
  EXPECT_TRUE(Allocate(empty, 0));
  EXPECT_FALSE(Allocate(block, 41));

  Release(small, 60);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);
  Release(empty, 0);
  void* none = nullptr;
  Release(none, 10);  // a null block is left alone
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);
}

}  // namespace
}  // namespace comm
