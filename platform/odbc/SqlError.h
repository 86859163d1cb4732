// An error as SQL Server would report it: SQLSTATE, native error number and message text.
// Every failure inside the stand-in travels as one of these up to the ODBC entry point,
// which turns it into a diagnostic record.
#pragma once

#include <stdexcept>
#include <string>

namespace sqlstandin {

struct SqlError : std::runtime_error {
  SqlError(std::string sqlState, int nativeError, const std::string& text)
      : std::runtime_error(text), state(std::move(sqlState)), native(nativeError) {}
  std::string state;  // five characters
  int native;         // SQL Server's error number, 0 for driver-side errors
};

// The common SQL Server errors the recogniser and the procedures raise.
inline SqlError SyntaxErrorNear(const std::string& token) {
  return SqlError("42000", 102, "Incorrect syntax near '" + token + "'.");
}
inline SqlError InvalidObjectName(const std::string& name) {
  return SqlError("42S02", 208, "Invalid object name '" + name + "'.");
}
inline SqlError UnknownProcedure(const std::string& name) {
  return SqlError("42000", 2812, "Could not find stored procedure '" + name + "'.");
}

}  // namespace sqlstandin
