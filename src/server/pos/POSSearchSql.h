// The SQL statement of a POS transaction search, written from the criteria.
#pragma once

#include "compat/strings/CString.h"
#include "server/pos/CQposSearchCriteria.h"

namespace POS {

constexpr const char* POS_DATA_TABLE = "[Orvex-POS].[dbo].[POSData]";
constexpr long DEFAULT_ROW_LIMIT = 50000;
// The largest row limit: "TOP limit + 1" must stay an int.
constexpr long MAX_ROW_LIMIT = 2147483646L;

// sql += field + " " + op + " " + value + " " + conj + " " (the value as given).
void _ConcatenateSingleFieldValue2Sql(const CString& field, const CString& op, const CString& value,
                                      const CString& conj, CString& sql);
// One "field LIKE N'%piece%' conj " per distinct comma-separated piece, quotes doubled.
void _ConcatenateLikeFiledValue2Sql(const CString& field, const CString& value, const CString& conj,
                                    const CString& separator, CString& sql);
// The register and terminal numbers enter the statement unquoted: only digits are taken.
bool IsDigitsOnly(const CString& text);
// The statement; limit receives the row limit. Empty when a register or terminal number is
// not a plain number (the search is then refused).
CString _CreateSearchSql(const CQposSearchCriteria& criteria, long& limit);

}  // namespace POS
