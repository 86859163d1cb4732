// Recognises exactly the T-SQL texts the system sends to SQL Server, and nothing else:
// a procedure call (optional EXEC/EXECUTE, one-, two- or three-part name, positional or
// "@name = value" arguments given as N'...', '...' or integer literals), WAITFOR DELAY,
// and the few SELECT statements of the settings and recorder databases (with an optional
// TOP n). Values are only ever taken out of the text here; the procedures bind them.
// Anything else raises a SqlError as SQL Server would (SQLSTATE 42000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sqlstandin {

// A one- to three-part object name: [database].[schema].[object].
struct ObjectName {
  std::string database;  // empty when not given
  std::string schema;    // empty when not given
  std::string object;
  std::string text;      // as written, for messages
};

struct Argument {
  std::string name;  // without "@"; empty for a positional argument
  bool isText = false;
  bool national = false;  // N'...'
  std::string text;       // the text of a string, the digits of an integer
  int64_t integer = 0;
  bool integerOverflow = false;  // an integer beyond 64 bits
};

struct ProcedureCall {
  ObjectName procedure;
  std::vector<Argument> arguments;
};

struct WaitForDelay {
  int64_t milliseconds = 0;
};

// SELECT CAST(count(idx) as VARCHAR(10)) as key_value FROM <vw_registry>
//   WHERE path_name like '<pattern>' AND user_name = '<user>'
struct RegistryCountQuery {
  ObjectName view;
  std::string pattern, user;
};

// SELECT MAX(idx) AS max_idx FROM <audit>
struct AuditMaxQuery {
  ObjectName table;
};

// SELECT COUNT(idx) AS record_count FROM <audit> WHERE idx > n AND error_level = m
struct AuditCountQuery {
  ObjectName table;
  int64_t idxAbove = 0;
  int64_t errorLevel = 0;
};

// The footage query: recordings of one camera overlapping a time range, with optional
// record-mode flags and alarm-mask condition.
struct FootageQuery {
  ObjectName events, directory;
  int64_t camera = 0;
  // Conditions "AND record_constant|record_motion|record_alarm = n".
  struct Flag {
    std::string column;
    int64_t value;
  };
  std::vector<Flag> flags;
  // Conditions "AND alarm_mask & mask = value".
  struct Mask {
    int64_t mask, value;
  };
  std::vector<Mask> masks;
  std::string endFrom, startTo;  // the two time literals as written
};

struct SelectQuery {
  std::optional<int64_t> top;
  std::variant<RegistryCountQuery, AuditMaxQuery, AuditCountQuery, FootageQuery> query;
};

using ParsedStatement = std::variant<ProcedureCall, WaitForDelay, SelectQuery>;

// Throws SqlError for every text that is not one of the recognised statements.
ParsedStatement ParseStatement(const std::string& sql);

}  // namespace sqlstandin
