// The databases the stand-in serves and, for each, its SQLite schema and its stored
// procedures with their declared parameters. Database names compare without regard to
// case, as on SQL Server ("Orvex-DVR" and "ORVEX-DVR" are one database).
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

#include "ResultSet.h"
#include "TSqlParser.h"

namespace sqlstandin {

enum class ParamType { Int, BigInt, NVarChar, DateTime, UniqueIdentifier };

struct Parameter {
  const char* name;  // with "@", as SQL Server names it in messages
  ParamType type;
  bool required;     // an optional parameter defaults to NULL
};

// The arguments of one call, converted to the parameters' types (datetimes in canonical
// text, GUIDs upper-case), in parameter order; a missing optional one is NULL.
struct BoundArguments {
  std::vector<Value> values;
  const Value& operator[](size_t i) const { return values[i]; }
  std::string Text(size_t i) const;  // "" for NULL
  int64_t Int(size_t i) const;       // 0 for NULL
};

struct Procedure {
  const char* name;
  std::vector<Parameter> parameters;
  bool writes;  // runs in a write transaction
  ResultSet (*run)(sqlite3* db, const BoundArguments& args);
};

struct DatabaseDefinition {
  const char* name;  // canonical spelling
  const char* file;  // file name in the data directory
  void (*createSchema)(sqlite3* db);
  std::vector<Procedure> procedures;
};

const std::vector<DatabaseDefinition>& Databases();
// nullptr for an unknown name.
const DatabaseDefinition* FindDatabase(const std::string& name);
const Procedure* FindProcedure(const DatabaseDefinition& db, const std::string& name);

// Matches a call's arguments to the procedure's parameters as SQL Server does (positional
// first, then "@name = value"), converting each value; throws SqlError on any mismatch.
BoundArguments BindArguments(const Procedure& proc, const std::vector<Argument>& args);

bool EqualNoCase(const std::string& a, const std::string& b);

}  // namespace sqlstandin
