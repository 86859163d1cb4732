// Turns an interval text such as "[1.5, 10)" or "(infinite,5]" into a SQL condition on a field.
#pragma once

#include "compat/strings/CString.h"
#include "server/pos/CQposSearchCriteria.h"

namespace POS {

class CRangeParser {
 public:
  static CString ParseDoubleRange2SqlClause(const CString& range, const CString& field);
  static CString ParseInt64Range2SqlClause(const CString& range, const CString& field);
};

// The clause of a range on a field; empty for a malformed range or two infinite bounds.
CString _ParseTValueRange2SqlClause(const CString& range, const CString& field, int type);

}  // namespace POS
