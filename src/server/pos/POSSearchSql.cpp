/*
 * Builds the SQL SELECT for a POS search from CQposSearchCriteria: a row limit, an optional
 * Server_Time window, then one parenthesised group of conditions joined by AND or OR, and an
 * ordering by server time and idx. Each helper appends one condition followed by the conjunction,
 * and _CreateSearchSql counts the conditions so it can remove the last conjunction, or the whole
 * empty group, at the end.
 */
#include "server/pos/POSSearchSql.h"

#include "common/util/StrFormat.h"
#include "compat/strings/CStringList.h"
#include "compat/strings/CStringTokenizer.h"
#include "server/pos/CRangeParser.h"

namespace POS {

void _ConcatenateSingleFieldValue2Sql(const CString& field, const CString& op, const CString& value,
                                      const CString& conj, CString& sql) {
  // The value goes in unquoted; _CreateSearchSql passes only digit strings here.
  sql += field + " " + op + " " + value + " " + conj + " ";
}

void _ConcatenateLikeFiledValue2Sql(const CString& field, const CString& value, const CString& conj,
                                    const CString& separator, CString& sql) {
  CString quoted = value;
  quoted.Replace("'", "''");
  CStringList pieces;
  CStringTokenizer::Explode(pieces, quoted, separator, 0, 1);
  for (POSITION pos = pieces.GetHeadPosition(); pos != nullptr;) {
    CString piece = pieces.GetNext(pos);
    // Blanks around each piece are dropped, so "abc, def" gives one LIKE on %abc% and one on
    // %def%.
    piece.TrimLeft();
    piece.TrimRight();
    sql += field + " LIKE N'%" + piece + "%' " + conj + " ";
  }
}

bool IsDigitsOnly(const CString& text) {
  // An empty string does not count as digits, so a void-after-nosale search without a register
  // number is refused.
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

CString _CreateSearchSql(const CQposSearchCriteria& c, long& limit) {
  LONGLONG wanted = c.numRecords;
  // A numRecords of 0 becomes 50000, and TOP then asks for 50001 rows, one more than the limit.
  if (wanted < 1) wanted = DEFAULT_ROW_LIMIT;
  if (wanted > MAX_ROW_LIMIT) wanted = MAX_ROW_LIMIT;
  limit = static_cast<long>(wanted);

  if ((!c.registerNo.IsEmpty() || c.voidFollowedByNosale) && !IsDigitsOnly(c.registerNo)) return CString();
  if (!c.terminalNo.IsEmpty() && !IsDigitsOnly(c.terminalNo)) return CString();

  CString sql = str::Format<char>("SELECT TOP %ld * FROM %s WHERE ", limit + 1, POS_DATA_TABLE).c_str();
  const bool hasTime = !c.start.IsEmpty() || !c.end.IsEmpty();
  // With a time window, the group follows it after AND; without one, it comes right after WHERE.
  const CString opener = hasTime ? "AND (" : " (";
  const CString start = c.start.Format("%Y-%m-%d %H:%M:%S");
  const CString end = c.end.Format("%Y-%m-%d %H:%M:%S");
  if (hasTime) {
    sql += str::Format<char>("Server_Time >= '%s' AND Server_Time <= '%s' %s", start.GetString(), end.GetString(),
                             opener.GetString())
               .c_str();
  } else {
    sql += opener;
  }

  // Any andOr other than OR, with case ignored, joins the conditions with AND.
  const CString conj = c.andOr.CompareNoCase("OR") == 0 ? "OR" : "AND";
  int terms = 0;
  auto range = [&](const CString& clause) {
    if (clause.IsEmpty()) return;
    sql += clause + " " + conj + " ";
    ++terms;
  };
  auto like = [&](const CString& field, const CString& value) {
    if (value.IsEmpty()) return;
    _ConcatenateLikeFiledValue2Sql(field, value, conj, ",", sql);
    ++terms;
  };
  range(CRangeParser::ParseDoubleRange2SqlClause(c.valueRange, "Value_Num"));
  range(CRangeParser::ParseDoubleRange2SqlClause(c.quantityRange, "Quantity"));
  range(CRangeParser::ParseInt64Range2SqlClause(c.idxRange, "Idx"));
  like("Receipt_No", c.receiptNo);
  like("Value_Char", c.action);
  like("Cashier", c.cashier);
  like(c.itemCaseSensitive ? "Item COLLATE Latin1_General_CS_AS " : "Item ", c.item);
  if (!c.registerNo.IsEmpty()) {
    _ConcatenateSingleFieldValue2Sql("Register_Num", "=", c.registerNo, conj, sql);
    ++terms;
  }
  if (!c.terminalNo.IsEmpty()) {
    _ConcatenateSingleFieldValue2Sql("terminal_num", "=", c.terminalNo, conj, sql);
    ++terms;
  }
  // The register number goes into the function call unquoted; the check at the top only lets
  // digits through.
  if (c.voidFollowedByNosale) {
    sql += str::Format<char>(
               "receipt_no IN (SELECT receipt_no FROM fn_nosale_after_void('%s', '%s', %s, 0) GROUP BY receipt_no)",
               start.GetString(), end.GetString(), c.registerNo.GetString())
               .c_str();
    sql += " " + conj + " ";
    ++terms;
  }
  if (c.wholeDollarValue) {
    sql += "value_num = FLOOR(value_num) " + conj + " ";
    ++terms;
  }

  sql.TrimRight();
  // With no conditions the empty group is removed, and with no time window WHERE is removed too,
  // so the statement has no filter.
  if (terms > 0) {
    sql.TrimRight(conj);
    sql += ")";
  } else {
    sql.TrimRight(opener);
    if (!hasTime) sql.TrimRight("WHERE ");
  }
  // idx orders rows that share a server time, in the same direction.
  const char* order = c.newestFirst ? "DESC" : "ASC";
  sql += str::Format<char>(" ORDER BY server_time %s, idx %s", order, order).c_str();
  return sql;
}

}  // namespace POS
