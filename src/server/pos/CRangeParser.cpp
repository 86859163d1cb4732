/*
 * Converts interval text into SQL comparisons on a field. The text is lowercased, stripped of
 * spaces and split at its first comma. Each side's bracket picks an inclusive or a strict
 * operator. Bounds are re-printed as numbers, so no other text reaches the statement, and a bound
 * containing "infinite" drops its half.
 */
#include "server/pos/CRangeParser.h"

#include <cmath>
#include <cstdlib>

#include "common/util/StrFormat.h"
#include "compat/system/Logger.h"

namespace POS {

namespace {

// A bound's number as SQL text; only numbers ever reach the statement.
std::string _ToSafeNumberString(const CString& text, int type) {
  // Text that does not parse as a number reads as 0, so "[abc,5]" compares against 0.
  double value = std::strtod(text.GetString(), nullptr);
  // "inf" and "nan" are not numbers SQL knows: malformed, so 0.
  if (!std::isfinite(value)) value = 0;
  if (type == ValueTypeDouble) return str::Format<char>("%f", value);
  if (type == ValueTypeInt64) {
    // Out-of-range values saturate instead of overflowing the conversion.
    long long n = value >= 9.2e18 ? 9200000000000000000LL : value <= -9.2e18 ? -9200000000000000000LL
                                                                           : static_cast<long long>(value);
    return str::Format<char>("%lld", n);
  }
  // An unknown type is logged and gives empty bound text.
  LogOutputLevel(3, "POS/RangeParser.cpp", 34, "_ToSafeNumberString", "ORVEX Ignored Assert");
  return "";
}

std::string BoundClause(const CString& field, const char* op, const CString& bound, int type) {
  // Because the range was lowercased first, "Infinite" in any case also drops the bound.
  if (bound.Find("infinite") >= 0) return "";
  return str::Format<char>("%s %s %s", field.GetString(), op, _ToSafeNumberString(bound, type).c_str());
}

}  // namespace

CString _ParseTValueRange2SqlClause(const CString& range, const CString& field, int type) {
  CString r = range;
  r.MakeLower();
  r.Remove(' ');
  int comma = r.Find(',');
  if (r.IsEmpty() || comma < 0) return CString();
  CString left = r.Left(comma);
  CString right = r.Mid(comma + 1);
  // Each side needs its bracket plus at least one bound character; "[,5]" is refused.
  if (left.GetLength() < 2 || right.GetLength() < 2) return CString();
  // Only '[' and ']' make a bound inclusive, and any other character makes it strict. For example,
  // "[1.5, 10)" on value_num gives "value_num >= 1.500000 AND value_num < 10.000000".
  const char* lowerOp = left[0] == '[' ? ">=" : ">";
  const char* upperOp = right[right.GetLength() - 1] == ']' ? "<=" : "<";
  std::string lower = BoundClause(field, lowerOp, left.Mid(1), type);
  std::string upper = BoundClause(field, upperOp, right.Left(right.GetLength() - 1), type);
  if (!lower.empty() && !upper.empty()) return (lower + " AND " + upper).c_str();
  return (lower.empty() ? upper : lower).c_str();
}

CString CRangeParser::ParseDoubleRange2SqlClause(const CString& range, const CString& field) {
  return _ParseTValueRange2SqlClause(range, field, ValueTypeDouble);
}

CString CRangeParser::ParseInt64Range2SqlClause(const CString& range, const CString& field) {
  return _ParseTValueRange2SqlClause(range, field, ValueTypeInt64);
}

}  // namespace POS
