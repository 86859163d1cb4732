/*
 * Parses T-SQL date-time literals into fields and checks them against datetime's range. It prints
 * them back in the fixed canonical form that stored columns use. NowDateTime builds the same form
 * from the local clock.
 */
#include "DateTimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace sqlstandin {

namespace {

// Reads exactly n decimal digits at pos into out. It returns false when the text is too short or
// holds a non-digit.
bool Digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

std::optional<DateTimeFields> ParseDateTime(const std::string& raw) {
  size_t b = raw.find_first_not_of(' '), e = raw.find_last_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  std::string s = raw.substr(b, e - b + 1);
  DateTimeFields f;
  size_t pos;
  // A dashed date takes ten characters and a compact one eight, as in "20240506". A time, when
  // present, follows after one space or a 'T'.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!Digits(s, 0, 4, f.year) || !Digits(s, 5, 2, f.month) || !Digits(s, 8, 2, f.day)) return std::nullopt;
    pos = 10;
  } else {
    if (!Digits(s, 0, 4, f.year) || !Digits(s, 4, 2, f.month) || !Digits(s, 6, 2, f.day)) return std::nullopt;
    pos = 8;
  }
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
    ++pos;
    // The time needs at least "HH:MM"; seconds and a fraction are optional.
    if (!Digits(s, pos, 2, f.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !Digits(s, pos + 3, 2, f.minute))
      return std::nullopt;
    pos += 5;
    if (pos < s.size()) {
      if (s[pos] != ':' || !Digits(s, pos + 1, 2, f.second)) return std::nullopt;
      pos += 3;
      if (pos < s.size()) {
        // One to three fraction digits are kept and scaled to milliseconds: ".5" becomes 500 and
        // ".05" becomes 50. Four or more digits are rejected.
        if (s[pos] != '.' || pos + 1 >= s.size() || s.size() - pos - 1 > 3) return std::nullopt;
        int ms = 0, n = int(s.size() - pos - 1);
        if (!Digits(s, pos + 1, size_t(n), ms)) return std::nullopt;
        for (int i = n; i < 3; ++i) ms *= 10;
        f.millisecond = ms;
      }
    }
  }
  // 1753 is the first year datetime accepts. The day is checked against its month, so "2023-02-29"
  // fails while "2024-02-29" passes.
  if (f.year < 1753 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  return f;
}

std::string FormatDateTime(const DateTimeFields& f) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour, f.minute,
                f.second, f.millisecond);
  return buf;
}

std::optional<std::string> CanonicalDateTime(const std::string& text) {
  auto f = ParseDateTime(text);
  if (!f) return std::nullopt;
  return FormatDateTime(*f);
}

std::string NowDateTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTimeFields f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  // The millisecond comes from the same clock reading as the seconds, as the remainder of the
  // epoch milliseconds divided by 1000.
  f.millisecond = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return FormatDateTime(f);
}

}  // namespace sqlstandin
