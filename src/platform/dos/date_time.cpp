/*
 * Packs and unpacks DOS date and time words, checks them, and converts them to and from text and
 * host time. Text goes through Digits and then PackDate or PackTime, which do the range checks.
 * Host time goes through the C library's local-time calls, so results depend on the time zone of
 * the process.
 */
#include "platform/dos/date_time.h"

#include <cstdio>
#include <ctime>

namespace znr::dos {
namespace {

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12 here; both callers test that first in the same condition.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A number of exactly `width` digits at text[at]; -1 for anything else.
int Digits(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

bool DosDateTime::DateValid() const {
  return Month() >= 1 && Month() <= 12 && Day() >= 1 && Day() <= DaysInMonth(Year(), Month());
}

// The five-bit field can also hold 30 and 31, which read as 60 and 62 seconds and fail here.
bool DosDateTime::TimeValid() const { return Hour() <= 23 && Minute() <= 59 && Second() <= 58; }

std::string DosDateTime::DateText() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", Year(), Month(), Day());
  return buf;
}

std::string DosDateTime::TimeText() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", Hour(), Minute(), Second());
  return buf;
}

std::string DosDateTime::Text() const { return DateText() + " " + TimeText(); }

bool PackDate(int year, int month, int day, uint16_t& date) {
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // 2024-03-15 packs as 44 << 9 | 3 << 5 | 15, which is 0x586F.
  date = uint16_t((year - 1980) << 9 | month << 5 | day);
  return true;
}

bool PackTime(int hour, int minute, int second, uint16_t& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || second % 2 != 0)
    return false;
  time = uint16_t(hour << 11 | minute << 5 | second / 2);
  return true;
}

bool ParseDateText(std::string_view text, uint16_t& date) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Digits gives -1 for a bad part, which PackDate refuses as out of range.
  return PackDate(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2), date);
}

bool ParseTimeText(std::string_view text, uint16_t& time) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  return PackTime(Digits(text, 0, 2), Digits(text, 3, 2), Digits(text, 6, 2), time);
}

DosDateTime DosDateTimeFromHost(long seconds) {
  time_t t = seconds;
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  DosDateTime stamp;
  if (year < 1980) {
    stamp.date = 1 << 5 | 1;
    return stamp;
  }
  // Only the year is clamped; month, day and time are taken as they are.
  if (year > 2107) year = 2107;
  stamp.date = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Halving drops an odd second, so a stamp can come back one second earlier.
  stamp.time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return stamp;
}

long HostTimeFromDos(DosDateTime stamp) {
  struct tm tm {};
  tm.tm_year = stamp.Year() - 1900;
  tm.tm_mon = stamp.Month() - 1;
  tm.tm_mday = stamp.Day();
  tm.tm_hour = stamp.Hour();
  tm.tm_min = stamp.Minute();
  tm.tm_sec = stamp.Second();
  // A negative value has mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return long(mktime(&tm));
}

void HostTimeToDos(long seconds, uint16_t& date, uint16_t& time) {
  DosDateTime stamp = DosDateTimeFromHost(seconds);
  date = stamp.date;
  time = stamp.time;
}

long DosTimeToHost(uint16_t date, uint16_t time) { return HostTimeFromDos({date, time}); }

}  // namespace znr::dos
