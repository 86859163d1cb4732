// Date-time values as SQL Server's datetime shows them in text: "YYYY-MM-DD HH:MM:SS.fff".
// The stand-in stores every datetime column in that form, so texts compare in time order.
#pragma once

#include <optional>
#include <string>

namespace sqlstandin {

struct DateTimeFields {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Parses a T-SQL date-time literal ("2024-05-06 11:00:00", "2024-05-06T11:00:00.5",
// "2024-05-06", "20240506 11:00") into its fields; nullopt when it is not a valid date-time.
std::optional<DateTimeFields> ParseDateTime(const std::string& text);
std::string FormatDateTime(const DateTimeFields& f);
// Parse and format in one step: the canonical text of a literal, or nullopt.
std::optional<std::string> CanonicalDateTime(const std::string& text);
// The current local time in canonical form.
std::string NowDateTime();

}  // namespace sqlstandin
