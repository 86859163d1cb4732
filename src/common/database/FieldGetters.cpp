/*
 * Reads single columns through CODBCRecordSet and turns every failure into a default value. Each
 * getter returns its default at once when the pointer is empty. Otherwise it runs the read inside
 * Guarded, which catches CException pointers, std::exception and anything else, reports it through
 * LogException in the database category, and returns the same default. Several getters are built
 * on others: by-index strings go through the column's name, Float and Money through Double, Bool
 * and Int64 through Long, so they share those defaults.
 */
#include "common/database/FieldGetters.h"

#include <exception>

#include "common/system/CEventReport.h"
#include "common/system/LogException.h"
#include "compat/threads/Handles.h"

namespace {

// The event-log category of database faults.
constexpr unsigned short kDatabaseCategory = 3;  // "eDatabase"

// Runs read() with an event report alive; any exception is reported through LogException
// (the column's name as the extra text, when given) and gives fallback.
template <class T, class F>
T Guarded(const char* column, T fallback, F&& read) {
  // The report object lives for the whole read, including while a caught exception is being
  // logged.
  CEventReport report;
  CString context(column ? column : "");
  // Reads by name pass the column name as the extra log text. Reads by index and type lookups pass
  // no extra text.
  CString* extra = column ? &context : nullptr;
  try {
    return read();
  } catch (CException* e) {
    LogException(e, kDatabaseCategory, 0, extra);
  } catch (const std::exception& e) {
    LogException(e, kDatabaseCategory, 0, extra);
  } catch (...) {
    LogException(unsigned(GetLastError()), kDatabaseCategory, 0, extra);
  }
  return fallback;
}

}  // namespace

long GetFieldType(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return -1;
  // The type starts at -1, so a column that GetRSFieldType does not find reads as -1.
  return Guarded<long>(nullptr, -1, [&] {
    long type = -1;
    CODBCRecordSet::GetRSFieldType(rs, name, type);
    return type;
  });
}

CString GetFieldName(long index, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return CString();
  return Guarded<CString>(nullptr, CString(), [&] { return rs->GetFieldName(index); });
}

CString GetFieldString(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return CString();
  return Guarded<CString>(nullptr, CString(), [&] {
    char* text = nullptr;
    CString result;
    // The record set allocates the text, and this function owns it. It is copied into the result
    // and then freed with delete[], even when nothing was delivered, because it starts out null.
    if (CODBCRecordSet::GetRSField(rs, name, text)) result = text;
    delete[] text;
    return result;
  });
}

CString GetFieldString(long index, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return CString();
  return Guarded<CString>(nullptr, CString(), [&] {
    CString name = rs->GetFieldName(index);
    // An index with no name (out of range) gives "" without a lookup by name.
    if (name.IsEmpty()) return CString();
    return GetFieldString(name, rs);
  });
}

CString GetFieldBinary(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return CString();
  return Guarded<CString>(name, CString(), [&] {
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    CString result;
    if (CODBCRecordSet::GetRSField(rs, name, bytes, length)) {
      // Each byte becomes two digits, high nibble first: 0xA7 gives "A7", and 3 bytes give a
      // 6-character result.
      static const char kHex[] = "0123456789ABCDEF";
      char* out = result.GetBuffer(int(length * 2));
      for (unsigned long i = 0; i < length; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0xF];
      }
      // The buffer holds no terminator, so its length is set explicitly to twice the byte count.
      result.ReleaseBuffer(int(length * 2));
    }
    delete[] bytes;
    return result;
  });
}

long GetFieldLong(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 0;
  return Guarded<long>(name, 0, [&] {
    long value = 0;
    CODBCRecordSet::GetRSField(rs, name, value);
    return value;
  });
}

long GetFieldLong(long index, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 0;
  return Guarded<long>(nullptr, 0, [&] { return rs->GetFieldLong(index); });
}

double GetFieldDouble(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 0;
  return Guarded<double>(name, 0, [&] {
    double value = 0;
    CODBCRecordSet::GetRSField(rs, name, value);
    return value;
  });
}

float GetFieldFloat(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  return static_cast<float>(GetFieldDouble(name, rs));
}

double GetFieldMoney(CString name, std::shared_ptr<CODBCRecordSet>& rs) { return GetFieldDouble(name, rs); }

int GetFieldBool(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 0;
  // GetFieldLong reports its own exceptions and returns 0 for them, so a failure here reads as
  // false.
  return Guarded<int>(name, 0, [&] { return GetFieldLong(name, rs) != 0 ? 1 : 0; });
}

int GetFieldBool(long index, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 0;
  return Guarded<int>(nullptr, 0, [&] { return rs->GetFieldLong(index) != 0 ? 1 : 0; });
}

long GetFieldInt64(const char* name, std::shared_ptr<CODBCRecordSet>& rs, long defaultValue) {
  if (!rs) return defaultValue;
  // A null name gives 0, not defaultValue. Otherwise the value is read as a long column by name,
  // so a missing column also gives 0.
  return name ? GetFieldLong(CString(name), rs) : 0;
}

CDateTime GetFieldDateTime(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  // The fallback is also the starting value passed to the parser, so a missing or empty column
  // returns 1900-01-01 00:00:00 unchanged.
  const CDateTime fallback(1900, 1, 1, 0, 0, 0, 0);
  if (!rs) return fallback;
  return Guarded<CDateTime>(name, fallback, [&] {
    CDateTime value = fallback;
    CODBCRecordSet::GetRSField(rs, name, value);
    return value;
  });
}

int IsFieldNULL(CString name, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 1;
  return Guarded<int>(name, 1, [&] {
    // The flag starts at 1, so a column that GetRSFieldNull does not find reads as NULL.
    int isNull = 1;
    CODBCRecordSet::GetRSFieldNull(rs, name, isNull);
    return isNull;
  });
}

int IsFieldNULL(long index, std::shared_ptr<CODBCRecordSet>& rs) {
  if (!rs) return 1;
  return Guarded<int>(nullptr, 1, [&] { return rs->GetFieldIsNull(index); });
}
