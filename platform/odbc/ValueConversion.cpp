/*
 * Converts one result cell into the C type an ODBC caller asked for. It writes the buffer and the
 * length indicator, and reports problems through ConversionNote as an SQLSTATE and a message.
 * ConvertValue picks the route by C type: text and binary go through Piece, which can hand a long
 * value out over several calls; numbers go through Number and Integer; dates go through
 * ParseDateTime. The caller keeps offset and exhausted for each cell between calls, and once
 * exhausted is set, further calls return SQL_NO_DATA.
 */
#include "ValueConversion.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DateTimeText.h"

namespace sqlstandin {

namespace {

SQLRETURN Fail(ConversionNote& note, const char* state, const char* message) {
  note.state = state;
  note.message = message;
  return SQL_ERROR;
}

std::string TextOf(const Value& v) {
  if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    char buf[64];
    // %.15g prints at most 15 significant digits, so 0.1 reads as "0.1" rather than its full
    // binary expansion.
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  return std::get<std::string>(v);
}

// UTF-8 to UTF-16 (unixODBC's SQLWCHAR is 16 bits).
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A bad lead byte, or a sequence running past the end of s, becomes U+FFFD and consumes one
    // byte.
    if (n < 0 || (n > 0 && i + size_t(n) >= s.size())) {
      cp = 0xFFFD;
      n = 0;
    } else {
      cp = n == 0 ? c : c & (0x3F >> n);
      for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    }
    i += size_t(n) + 1;
    // Code points above the BMP become a surrogate pair, so U+1F600 gives 0xD83D followed by
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

// Pieces of a byte string: copy what fits from offset on, with a terminator of termSize
// bytes when termSize > 0.
SQLRETURN Piece(const std::string& bytes, size_t termSize, SQLPOINTER target, SQLLEN bufferLength, SQLLEN* indicator,
                size_t& offset, bool& exhausted, ConversionNote& note) {
  // A first call on an empty value still succeeds with empty text; only later calls past the end
  // give SQL_NO_DATA.
  if (offset > 0 && offset >= bytes.size()) return SQL_NO_DATA;
  size_t remaining = bytes.size() - offset;
  // The indicator reports the bytes still left from offset rather than the bytes copied, so a
  // caller can size the next buffer.
  if (indicator) *indicator = SQLLEN(remaining);
  size_t room = bufferLength > 0 && target ? size_t(bufferLength) : 0;
  size_t usable = room >= termSize ? room - termSize : 0;
  // Rounding down to whole terminator units keeps a UTF-16 unit from being split. For example,
  // bufferLength 7 with termSize 2 leaves 5, then 4 bytes of text plus a 2-byte terminator.
  if (termSize > 0) usable -= usable % termSize;
  size_t n = std::min(usable, remaining);
  if (target && room > 0) {
    std::memcpy(target, bytes.data() + offset, n);
    if (termSize > 0 && room >= termSize) std::memset(static_cast<char*>(target) + n, 0, termSize);
  }
  // Truncation advances offset so the next call continues from there. For example, "hello" into 4
  // bytes gives "hel" with 01004, and the next call gives "lo".
  if (n < remaining) {
    offset += n;
    note.state = "01004";
    note.message = "String data, right truncated";
    return SQL_SUCCESS_WITH_INFO;
  }
  offset = bytes.size();
  exhausted = true;
  return SQL_SUCCESS;
}

// The value as a number, for the numeric C types.
SQLRETURN Number(const Column& column, const Value& v, bool& isInteger, int64_t& i, double& d, ConversionNote& note) {
  // Date and time columns refuse every numeric C type.
  if (column.kind == ColumnKind::DateTime) return Fail(note, "07006", "Restricted data type attribute violation");
  if (auto p = std::get_if<int64_t>(&v)) {
    isInteger = true;
    i = *p;
    d = double(*p);
    return SQL_SUCCESS;
  }
  if (auto p = std::get_if<double>(&v)) {
    isInteger = false;
    d = *p;
    return SQL_SUCCESS;
  }
  const std::string& s = std::get<std::string>(v);
  // Surrounding spaces are ignored; the rest of the text must parse completely.
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  std::string t = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  if (t.empty()) return Fail(note, "22018", "Invalid character value for cast specification");
  char* end = nullptr;
  errno = 0;
  long long ll = std::strtoll(t.c_str(), &end, 10);
  // A whole-text integer within long long range stays exact. Otherwise, as with "1e3" or a
  // 20-digit number, strtod reads the text as a double.
  if (*end == '\0' && errno == 0) {
    isInteger = true;
    i = ll;
    d = double(ll);
    return SQL_SUCCESS;
  }
  d = std::strtod(t.c_str(), &end);
  // Infinity, NaN and out-of-range text such as "1e999" are refused.
  if (*end != '\0' || !std::isfinite(d)) return Fail(note, "22018", "Invalid character value for cast specification");
  isInteger = false;
  return SQL_SUCCESS;
}

// Copies the bytes of value into target and sets the indicator to its size; either pointer may be
// null.
template <class T>
SQLRETURN Store(T value, SQLPOINTER target, SQLLEN* indicator) {
  if (target) std::memcpy(target, &value, sizeof(T));
  if (indicator) *indicator = sizeof(T);
  return SQL_SUCCESS;
}

// Converts a cell to an integer C type of size bytes, checks it against lo and hi, and truncates
// any fraction toward zero.
SQLRETURN Integer(const Column& column, const Value& v, long long lo, unsigned long long hi, size_t size,
                  bool isSigned, SQLPOINTER target, SQLLEN* indicator, ConversionNote& note) {
  bool isInteger = false;
  int64_t i = 0;
  double d = 0;
  if (Number(column, v, isInteger, i, d, note) == SQL_ERROR) return SQL_ERROR;
  bool fractional = false;
  if (!isInteger) {
    // 2^63 and above do not convert to a 64-bit integer (the conversion is undefined).
    if (d < double(LLONG_MIN) || d >= 9223372036854775808.0) return Fail(note, "22003", "Numeric value out of range");
    double t = std::trunc(d);
    // 3.7 becomes 3 and -3.7 becomes -3, and both are flagged as fractional.
    fractional = t != d;
    i = int64_t(t);
  }
  // The i > 0 test keeps the unsigned comparison with hi from treating a negative i as a huge
  // value.
  if (i < lo || (i > 0 && static_cast<unsigned long long>(i) > hi)) return Fail(note, "22003", "Numeric value out of range");
  SQLRETURN rc;
  switch (size) {
    case 1: rc = isSigned ? Store<int8_t>(int8_t(i), target, indicator) : Store<uint8_t>(uint8_t(i), target, indicator); break;
    case 2: rc = isSigned ? Store<int16_t>(int16_t(i), target, indicator) : Store<uint16_t>(uint16_t(i), target, indicator); break;
    case 4: rc = isSigned ? Store<int32_t>(int32_t(i), target, indicator) : Store<uint32_t>(uint32_t(i), target, indicator); break;
    default: rc = isSigned ? Store<int64_t>(i, target, indicator) : Store<uint64_t>(uint64_t(i), target, indicator); break;
  }
  // The truncated value is already stored when 01S07 is returned.
  if (fractional) {
    note.state = "01S07";
    note.message = "Fractional truncation";
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

}  // namespace

SQLRETURN ConvertValue(const Column& column, const Value& value, SQLSMALLINT cType, SQLPOINTER target,
                       SQLLEN bufferLength, SQLLEN* indicator, size_t& offset, bool& exhausted, ConversionNote& note) {
  if (exhausted) return SQL_NO_DATA;
  if (cType == SQL_C_DEFAULT) cType = column.DefaultCType();
  if (IsNull(value)) {
    // A NULL cell needs an indicator to report SQL_NULL_DATA; without one the conversion fails
    // with 22002.
    if (!indicator) return Fail(note, "22002", "Indicator variable required but not supplied");
    *indicator = SQL_NULL_DATA;
    exhausted = true;
    return SQL_SUCCESS;
  }
  SQLRETURN rc = SQL_SUCCESS;
  switch (cType) {
    case SQL_C_CHAR: {
      std::string text = TextOf(value);
      bool numeric = column.kind == ColumnKind::Int || column.kind == ColumnKind::BigInt;
      // Digits of an Int or BigInt column are not truncated. For example, 12345 needs bufferLength
      // 6 to fit the terminator, and bufferLength 5 fails with 22003.
      if (numeric && target && bufferLength > 0 && size_t(bufferLength) <= text.size())
        return Fail(note, "22003", "Numeric value out of range");
      return Piece(text, 1, target, bufferLength, indicator, offset, exhausted, note);
    }
    case SQL_C_WCHAR: {
      std::u16string w = Utf16(TextOf(value));
      std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t));
      // Wide text is handed out as UTF-16 bytes with a two-byte terminator, and each piece holds
      // whole units.
      return Piece(bytes, sizeof(char16_t), target, bufferLength, indicator, offset, exhausted, note);
    }
    case SQL_C_BINARY: {
      std::string bytes;
      if (auto i = std::get_if<int64_t>(&value)) {
        // Integers are copied in host byte order: 4 bytes for an Int column and 8 otherwise.
        // Doubles are copied as their 8 raw bytes and text as its bytes, all without a terminator.
        int32_t narrow = int32_t(*i);
        bytes = column.kind == ColumnKind::Int ? std::string(reinterpret_cast<const char*>(&narrow), 4)
                                               : std::string(reinterpret_cast<const char*>(&*i), 8);
      } else if (auto d = std::get_if<double>(&value)) {
        bytes.assign(reinterpret_cast<const char*>(d), sizeof(double));
      } else {
        bytes = std::get<std::string>(value);
      }
      return Piece(bytes, 0, target, bufferLength, indicator, offset, exhausted, note);
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: rc = Integer(column, value, INT32_MIN, INT32_MAX, 4, true, target, indicator, note); break;
    case SQL_C_ULONG: rc = Integer(column, value, 0, UINT32_MAX, 4, false, target, indicator, note); break;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: rc = Integer(column, value, INT16_MIN, INT16_MAX, 2, true, target, indicator, note); break;
    case SQL_C_USHORT: rc = Integer(column, value, 0, UINT16_MAX, 2, false, target, indicator, note); break;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: rc = Integer(column, value, INT8_MIN, INT8_MAX, 1, true, target, indicator, note); break;
    case SQL_C_UTINYINT: rc = Integer(column, value, 0, UINT8_MAX, 1, false, target, indicator, note); break;
    // SQL_C_BIT accepts only 0 and 1, so 2 gives 22003 and 0.5 gives 0 with fractional truncation.
    case SQL_C_BIT: rc = Integer(column, value, 0, 1, 1, false, target, indicator, note); break;
    case SQL_C_SBIGINT: rc = Integer(column, value, INT64_MIN, INT64_MAX, 8, true, target, indicator, note); break;
    case SQL_C_UBIGINT: rc = Integer(column, value, 0, UINT64_MAX, 8, false, target, indicator, note); break;
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      bool isInteger = false;
      int64_t i = 0;
      double d = 0;
      if (Number(column, value, isInteger, i, d, note) == SQL_ERROR) return SQL_ERROR;
      rc = cType == SQL_C_DOUBLE ? Store<double>(d, target, indicator) : Store<float>(float(d), target, indicator);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      // Date and time types accept only text cells, parsed by ParseDateTime; fields the target
      // struct lacks are dropped.
      auto text = std::get_if<std::string>(&value);
      if (!text) return Fail(note, "07006", "Restricted data type attribute violation");
      auto f = ParseDateTime(*text);
      if (!f) return Fail(note, "22018", "Invalid character value for cast specification");
      if (cType == SQL_C_TYPE_DATE || cType == SQL_C_DATE) {
        SQL_DATE_STRUCT s{SQLSMALLINT(f->year), SQLUSMALLINT(f->month), SQLUSMALLINT(f->day)};
        rc = Store(s, target, indicator);
      } else if (cType == SQL_C_TYPE_TIME || cType == SQL_C_TIME) {
        SQL_TIME_STRUCT s{SQLUSMALLINT(f->hour), SQLUSMALLINT(f->minute), SQLUSMALLINT(f->second)};
        rc = Store(s, target, indicator);
      } else {
        // The fraction field counts nanoseconds, so milliseconds are multiplied by 1000000.
        SQL_TIMESTAMP_STRUCT s{SQLSMALLINT(f->year),   SQLUSMALLINT(f->month),  SQLUSMALLINT(f->day),
                               SQLUSMALLINT(f->hour),  SQLUSMALLINT(f->minute), SQLUSMALLINT(f->second),
                               SQLUINTEGER(f->millisecond) * 1000000u};
        rc = Store(s, target, indicator);
      }
      break;
    }
    default:
      return Fail(note, "HY003", "Program type out of range");
  }
  if (rc != SQL_ERROR) exhausted = true;  // fixed-size types come in one piece
  return rc;
}

}  // namespace sqlstandin
