// The DOS packed date and time of a directory entry, in one place:
//
//   date  bits 15-9 year - 1980, 8-5 month (1-12), 4-0 day (1-31)
//   time  bits 15-11 hour (0-23), 10-5 minute (0-59), 4-0 seconds / 2 (0-29)
//
// with its host-time conversion (local time) and its text forms
// "YYYY-MM-DD" and "HH:MM:SS".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr::dos {

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;

  int Year() const { return (date >> 9) + 1980; }
  int Month() const { return (date >> 5) & 15; }
  int Day() const { return date & 31; }
  int Hour() const { return time >> 11; }
  int Minute() const { return (time >> 5) & 63; }
  int Second() const { return (time & 31) * 2; }
  // Seconds since midnight.
  int SecondOfDay() const { return Hour() * 3600 + Minute() * 60 + Second(); }

  // Whether every part is in its range (a day past the month's end counts
  // as out of range too).
  bool DateValid() const;
  bool TimeValid() const;

  std::string DateText() const;  // "YYYY-MM-DD"
  std::string TimeText() const;  // "HH:MM:SS"
  std::string Text() const;      // "YYYY-MM-DD HH:MM:SS"
};

// The packed date of a year (1980-2107), month and day; false for a
// date out of range (out unchanged).
bool PackDate(int year, int month, int day, uint16_t& date);
// The packed time; false for a time out of range (odd seconds are out of
// range: the entry cannot hold them).
bool PackTime(int hour, int minute, int second, uint16_t& time);
// The text forms back; false for anything but exactly that form with
// parts in range (never wrapped or clamped).
bool ParseDateText(std::string_view text, uint16_t& date);
bool ParseTimeText(std::string_view text, uint16_t& time);

// DOS packed date and time of a host time stamp (local time); a time
// before 1980 is 1980-01-01 00:00:00, one after 2107 in 2107.
DosDateTime DosDateTimeFromHost(long seconds);
// The host time stamp of a DOS packed date and time (local time).
long HostTimeFromDos(DosDateTime stamp);

// The same, in the shape of the directory backend's calls.
void HostTimeToDos(long seconds, uint16_t& date, uint16_t& time);
long DosTimeToHost(uint16_t date, uint16_t time);

}  // namespace znr::dos
