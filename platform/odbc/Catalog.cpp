/*
 * Holds the catalog of databases and procedures and turns a call's arguments into typed values.
 * Databases() builds the list once. FindDatabase and FindProcedure match names ignoring ASCII
 * case. BindArguments places positional and then named arguments into parameter slots and converts
 * each one. It throws SqlError, with a SQL state and error number, for the first problem found.
 */
#include "Catalog.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "AuditDatabase.h"
#include "DateTimeText.h"
#include "DvrDatabase.h"
#include "MasterDatabase.h"
#include "SettingsDatabase.h"
#include "SqlError.h"

namespace sqlstandin {

// Case is folded byte by byte with tolower, so only single-byte letters compare without case.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Strings are returned as they are and integers in decimal. A null value gives "".
std::string BoundArguments::Text(size_t i) const {
  const Value& v = values[i];
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  return "";
}

// Anything but an integer gives 0, including numeric text.
int64_t BoundArguments::Int(size_t i) const {
  const Value& v = values[i];
  if (auto n = std::get_if<int64_t>(&v)) return *n;
  return 0;
}

const std::vector<DatabaseDefinition>& Databases() {
  // A function-local static is built once, so pointers returned by FindDatabase and FindProcedure
  // stay valid for the whole program.
  static const std::vector<DatabaseDefinition> all = [] {
    std::vector<DatabaseDefinition> v;
    v.push_back(MasterDatabase());
    v.push_back(SettingsDatabase());
    v.push_back(DvrDatabase());
    v.push_back(AuditDatabase());
    // The POS and video-analytics databases accept connections; the system sends them
    // nothing through this driver.
    v.push_back({"ORVEX-POS", "orvex-pos.db", [](sqlite3*) {}, {}});
    v.push_back({"ORVEX-VA", "orvex-va.db", [](sqlite3*) {}, {}});
    return v;
  }();
  return all;
}

const DatabaseDefinition* FindDatabase(const std::string& name) {
  for (const auto& d : Databases())
    if (EqualNoCase(d.name, name)) return &d;
  return nullptr;
}

const Procedure* FindProcedure(const DatabaseDefinition& db, const std::string& name) {
  for (const auto& p : db.procedures)
    if (EqualNoCase(p.name, name)) return &p;
  return nullptr;
}

namespace {

const char* TypeName(ParamType t) {
  switch (t) {
    case ParamType::Int: return "int";
    case ParamType::BigInt: return "bigint";
    case ParamType::NVarChar: return "nvarchar";
    case ParamType::DateTime: return "datetime";
    case ParamType::UniqueIdentifier: return "uniqueidentifier";
  }
  return "";
}

SqlError ConversionError(const Argument& a, ParamType to) {
  // The source type is named from how the argument was written: quoted text as varchar or nvarchar
  // (national), otherwise int.
  std::string from = a.isText ? (a.national ? "nvarchar" : "varchar") : "int";
  return SqlError("42000", 8114, "Error converting data type " + from + " to " + TypeName(to) + ".");
}

bool IsGuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Requires the 8-4-4-4-12 hex layout with dashes at 8, 13, 18 and 23. Braces are refused.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

Value Convert(const Argument& a, ParamType type) {
  switch (type) {
    case ParamType::Int:
    case ParamType::BigInt: {
      int64_t v = a.integer;
      bool overflow = a.integerOverflow;
      if (a.isText) {
        std::string t = a.text;
        // Only spaces are trimmed, so " -42 " becomes -42 but a tab fails. All-blank text is
        // refused.
        size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
        if (b == std::string::npos) throw ConversionError(a, type);
        t = t.substr(b, e - b + 1);
        size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
        // A lone sign has no digits.
        if (i == t.size()) throw ConversionError(a, type);
        for (size_t k = i; k < t.size(); ++k)
          if (!std::isdigit(static_cast<unsigned char>(t[k]))) throw ConversionError(a, type);
        // Cleared so that ERANGE can come only from this strtoll.
        errno = 0;
        v = std::strtoll(t.c_str(), nullptr, 10);
        overflow = errno == ERANGE;
      }
      // "3000000000" fits a bigint but overflows an int.
      if (overflow || (type == ParamType::Int && (v < INT_MIN || v > INT_MAX)))
        throw SqlError("22003", 8115,
                       std::string("Arithmetic overflow error converting expression to data type ") + TypeName(type) + ".");
      return v;
    }
    case ParamType::NVarChar:
      return a.text;
    case ParamType::DateTime: {
      if (!a.isText) throw ConversionError(a, type);
      // An empty result means the text is not a date. Otherwise its canonical form is stored.
      auto canonical = CanonicalDateTime(a.text);
      if (!canonical)
        throw SqlError("22007", 241, "Conversion failed when converting date and/or time from character string.");
      return *canonical;
    }
    case ParamType::UniqueIdentifier: {
      if (!a.isText || !IsGuid(a.text))
        throw SqlError("42000", 8169, "Conversion failed when converting from a character string to uniqueidentifier.");
      std::string g = a.text;
      // Upper-cased, so one GUID written in either case binds to the same value.
      for (auto& c : g) c = char(std::toupper(static_cast<unsigned char>(c)));
      return g;
    }
  }
  // Reached only for a type outside the listed cases. It gives a null value.
  return Value{};
}

}  // namespace

BoundArguments BindArguments(const Procedure& proc, const std::vector<Argument>& args) {
  const size_t n = proc.parameters.size();
  BoundArguments bound;
  // Slots start null, so omitted optional parameters reach the procedure as null.
  bound.values.assign(n, Value{});
  std::vector<bool> given(n, false);
  bool named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const Argument& a = args[i];
    size_t slot;
    if (a.name.empty()) {
      // Once any named argument appears, positional ones are refused.
      if (named)
        throw SqlError("42000", 119,
                       "Must pass parameter number " + std::to_string(i + 1) +
                           " and subsequent parameters as '@name = value'. After the form '@name = value' has been "
                           "used, all subsequent parameters must be passed in the form '@name = value'.");
      if (i >= n)
        throw SqlError("42000", 8144,
                       std::string("Procedure or function ") + proc.name + " has too many arguments specified.");
      slot = i;
    } else {
      named = true;
      slot = n;
      for (size_t k = 0; k < n; ++k)
        if (EqualNoCase(proc.parameters[k].name + 1, a.name)) slot = k;
      if (slot == n)
        throw SqlError("42000", 8145, "@" + a.name + " is not a parameter for procedure " + proc.name + ".");
      // Positional slots are marked too, so naming an already-filled slot is caught.
      if (given[slot])
        throw SqlError("42000", 8143,
                       std::string("Parameter '") + proc.parameters[slot].name + "' was supplied multiple times.");
    }
    given[slot] = true;
    // Conversion runs in argument order, so a bad value can be reported before a later naming
    // error.
    bound.values[slot] = Convert(a, proc.parameters[slot].type);
  }
  // Checked after all arguments. The first missing required parameter in definition order is
  // reported.
  for (size_t k = 0; k < n; ++k)
    if (!given[k] && proc.parameters[k].required)
      throw SqlError("42000", 201,
                     std::string("Procedure or function '") + proc.name + "' expects parameter '" +
                         proc.parameters[k].name + "', which was not supplied.");
  return bound;
}

}  // namespace sqlstandin
