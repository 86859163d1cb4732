// Delivers one result value into an application buffer of the requested C type, as
// SQLFetch (bound columns) and SQLGetData do: text and binary values may come in pieces.
#pragma once

#include <string>

#include <sql.h>
#include <sqlext.h>

#include "ResultSet.h"

namespace sqlstandin {

struct ConversionNote {
  std::string state;  // "01004" truncation (a warning) or an error state
  std::string message;
};

// offset: bytes of a text/binary value delivered by earlier calls for this value (updated);
// exhausted: set once the value has been delivered whole. Returns SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO (note: 01004), SQL_ERROR (note) or SQL_NO_DATA (nothing left).
SQLRETURN ConvertValue(const Column& column, const Value& value, SQLSMALLINT cType, SQLPOINTER target,
                       SQLLEN bufferLength, SQLLEN* indicator, size_t& offset, bool& exhausted, ConversionNote& note);

}  // namespace sqlstandin
