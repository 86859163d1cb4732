// ODBC entry points for statements: attributes, execution (synchronous, or asynchronous
// with SQL_STILL_EXECUTING and SQLCancel), result description, binding, fetching and
// SQLGetData.
#include <cstring>

#include "OdbcSupport.h"
#include "ValueConversion.h"

using namespace sqlstandin;

namespace {

// Drops the current result and rewinds the cursor to before the first row. Zeroing getDataColumn
// matters because column numbers start at 1: the next SQLGetData always sees a new column and
// restarts its offset. Bindings and rowCount are left alone; SQLFreeStmt SQL_UNBIND and Execute
// reset those.
void CloseCursor(Statement* s) {
  s->cursorOpen = false;
  s->result.reset();
  s->next = 0;
  s->getDataColumn = 0;
}

// Runs one statement on the connection's session and reports the outcome through exactly one of
// the two out-parameters. It may run on a worker thread that does not hold the statement mutex, so
// it touches only the connection, the cancel token and the timeout.
void RunStatement(Statement* s, const std::string& sql, std::optional<ResultSet>& result,
                  std::optional<SqlError>& error) {
  Connection* dbc = s->dbc;
  try {
    // The connection mutex is held for the whole Execute, so two statements on one connection
    // reach the session one after the other. The check for an open session sits under the same
    // lock, so the session cannot be closed between the check and the call.
    std::lock_guard<std::mutex> lock(dbc->mutex);
    if (!dbc->session) throw SqlError("08003", 0, "Connection not open");
    result = dbc->session->Execute(sql, s->cancel, (unsigned long)s->queryTimeout);
  } catch (const SqlError& e) {
    error = e;
  } catch (const std::bad_alloc&) {
    error = SqlError("HY001", 0, "Memory allocation error");
  } catch (const std::exception& e) {
    error = SqlError("HY000", 0, e.what());
  }
}

// Installs a finished run's outcome. On error the statement keeps the empty state Execute left it
// in. A result without columns, such as one that only carries a count, opens no cursor but still
// sets rowCount. No result at all gives -1.
SQLRETURN Finish(Statement* s, std::optional<ResultSet>& result, std::optional<SqlError>& error) {
  if (error) return s->Error(*error);
  s->result = std::move(result);
  s->cursorOpen = s->result && !s->result->columns.empty();
  s->next = 0;
  s->rowCount = s->result ? s->result->rowCount : -1;
  return SQL_SUCCESS;
}

// Runs the statement, or, with asynchronous execution on, starts it on a worker and
// answers SQL_STILL_EXECUTING until a later call finds it finished.
SQLRETURN Execute(Statement* s, const std::string& sql) {
  // A later SQLExecDirect or SQLExecute while a worker is active only polls it. The text passed to
  // that later call is not run. Joining happens only once `done` is set, so the call never blocks
  // on a running worker.
  if (s->asyncRunning) {
    if (!s->done) return SQL_STILL_EXECUTING;
    s->worker.join();
    s->asyncRunning = false;
    return Finish(s, s->asyncResult, s->asyncError);
  }
  CloseCursor(s);
  s->rowCount = -1;
  // The token is reset before each new run, so a cancel aimed at an earlier run does not abort
  // this one.
  s->cancel.Reset();
  if (s->asyncEnable == SQL_ASYNC_ENABLE_ON) {
    s->asyncResult.reset();
    s->asyncError.reset();
    s->done = false;
    // asyncRunning is set before the thread starts, so a concurrent SQLCancel already sees the run
    // and only signals the token.
    s->asyncRunning = true;
    // The lambda copies the text but shares the statement. The worker writes asyncResult or
    // asyncError before setting done, so the polling call that sees done finds the outcome in
    // place.
    s->worker = std::thread([s, sql] {
      RunStatement(s, sql, s->asyncResult, s->asyncError);
      s->done = true;
    });
    return SQL_STILL_EXECUTING;
  }
  // WithStatement holds the statement mutex for the whole call. This atomic flag lets SQLCancel on
  // another thread see a synchronous run without waiting for that lock.
  s->executing = true;
  std::optional<ResultSet> result;
  std::optional<SqlError> error;
  RunStatement(s, sql, result, error);
  s->executing = false;
  return Finish(s, result, error);
}

// Gives null both when nothing was executed and when the result has no columns, so describe calls
// treat both cases alike.
const ResultSet* Described(Statement* s) {
  return s->result && !s->result->columns.empty() ? &*s->result : nullptr;
}

// Copies the raw bytes of v into the caller's buffer. A null buffer is skipped, and the call still
// succeeds.
template <class T>
SQLRETURN PutInt(SQLPOINTER value, T v) {
  if (value) std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}

// Runs f on a live statement under its lock, with fresh diagnostics.
template <class F>
SQLRETURN WithStatement(SQLHSTMT handle, F&& f) {
  auto* s = Lookup<Statement>(handle);
  if (!s) return SQL_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->ClearDiags();
  SQLRETURN rc = Guard(s, [&] { return f(s); });
  s->lastReturn = rc;
  return rc;
}

// Returned by calls that need the statement's result while an asynchronous run has not yet been
// collected.
SQLRETURN BusyAsync(Statement* s) { return s->Error("HY010", "Function sequence error"); }

}  // namespace

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  // Dropping bypasses WithStatement, so here the handle is passed to FreeStatement without taking
  // the statement mutex or clearing diagnostics.
  if (Option == SQL_DROP) {
    auto* s = Lookup<Statement>(StatementHandle);
    if (!s) return SQL_INVALID_HANDLE;
    FreeStatement(s);
    return SQL_SUCCESS;
  }
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    switch (Option) {
      case SQL_CLOSE: CloseCursor(s); return SQL_SUCCESS;
      case SQL_UNBIND: s->bindings.clear(); return SQL_SUCCESS;
      // Statement keeps no parameter state, so there is nothing to reset.
      case SQL_RESET_PARAMS: return SQL_SUCCESS;
      default: return s->Error("HY092", "Invalid attribute/option identifier");
    }
  });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // Integer attributes arrive in the pointer value itself. For example, passing (SQLPOINTER)30
    // for SQL_ATTR_QUERY_TIMEOUT stores 30.
    auto number = SQLULEN(reinterpret_cast<uintptr_t>(Value));
    // Keeps the single supported value and warns with 01S02. For example, asking for a row array
    // size of 10 leaves it at 1, and SQLGetStmtAttr then reports 1.
    auto changed = [&] {
      s->AddDiag("01S02", 0, "Option value changed");
      return SQL_SUCCESS_WITH_INFO;
    };
    switch (Attribute) {
      case SQL_ATTR_ASYNC_ENABLE: s->asyncEnable = number; return SQL_SUCCESS;
      case SQL_ATTR_QUERY_TIMEOUT: s->queryTimeout = number; return SQL_SUCCESS;
      case SQL_ATTR_MAX_ROWS: s->maxRows = number; return SQL_SUCCESS;
      case SQL_ATTR_ROWS_FETCHED_PTR: s->rowsFetched = static_cast<SQLULEN*>(Value); return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR: s->rowStatus = static_cast<SQLUSMALLINT*>(Value); return SQL_SUCCESS;
      case SQL_ATTR_ROW_ARRAY_SIZE: return number == 1 ? SQL_SUCCESS : changed();
      case SQL_ATTR_CURSOR_TYPE: return number == SQL_CURSOR_FORWARD_ONLY ? SQL_SUCCESS : changed();
      case SQL_ATTR_CONCURRENCY: return number == SQL_CONCUR_READ_ONLY ? SQL_SUCCESS : changed();
      case SQL_ATTR_CURSOR_SCROLLABLE: return number == SQL_NONSCROLLABLE ? SQL_SUCCESS : changed();
      // These three attributes have no substitute value: anything other than the one accepted
      // setting is rejected outright, not changed.
      case SQL_ATTR_ROW_BIND_TYPE:
        return number == SQL_BIND_BY_COLUMN ? SQL_SUCCESS : s->Error("HYC00", "Optional feature not implemented");
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        return Value == nullptr ? SQL_SUCCESS : s->Error("HYC00", "Optional feature not implemented");
      case SQL_ATTR_USE_BOOKMARKS:
        return number == SQL_UB_OFF ? SQL_SUCCESS : s->Error("HYC00", "Optional feature not implemented");
      // These settings are accepted but not stored. SQLGetStmtAttr reports fixed values for most
      // of them whatever was set.
      case SQL_ATTR_CURSOR_SENSITIVITY:
      case SQL_ATTR_RETRIEVE_DATA:
      case SQL_ATTR_NOSCAN:
      case SQL_ATTR_MAX_LENGTH:
      case SQL_ATTR_PARAMSET_SIZE:
      case SQL_ATTR_METADATA_ID:
        return SQL_SUCCESS;
      default:
        return s->Error("HYC00", "Optional feature not implemented");
    }
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER,
                                 SQLINTEGER* StringLength) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // Set before the switch, so the length is filled in even when the attribute turns out to be
    // unknown. The descriptor cases overwrite it.
    if (StringLength) *StringLength = sizeof(SQLULEN);
    switch (Attribute) {
      case SQL_ATTR_ASYNC_ENABLE: return PutInt<SQLULEN>(Value, s->asyncEnable);
      case SQL_ATTR_QUERY_TIMEOUT: return PutInt<SQLULEN>(Value, s->queryTimeout);
      case SQL_ATTR_MAX_ROWS: return PutInt<SQLULEN>(Value, s->maxRows);
      case SQL_ATTR_ROW_ARRAY_SIZE: return PutInt<SQLULEN>(Value, 1);
      case SQL_ATTR_PARAMSET_SIZE: return PutInt<SQLULEN>(Value, 1);
      // The pointer itself is copied into the caller's storage, not the value it points to.
      case SQL_ATTR_ROWS_FETCHED_PTR: return PutInt<SQLULEN*>(Value, s->rowsFetched);
      case SQL_ATTR_ROW_STATUS_PTR: return PutInt<SQLUSMALLINT*>(Value, s->rowStatus);
      case SQL_ATTR_CURSOR_TYPE: return PutInt<SQLULEN>(Value, SQL_CURSOR_FORWARD_ONLY);
      case SQL_ATTR_CONCURRENCY: return PutInt<SQLULEN>(Value, SQL_CONCUR_READ_ONLY);
      case SQL_ATTR_CURSOR_SCROLLABLE: return PutInt<SQLULEN>(Value, SQL_NONSCROLLABLE);
      case SQL_ATTR_CURSOR_SENSITIVITY: return PutInt<SQLULEN>(Value, SQL_INSENSITIVE);
      case SQL_ATTR_RETRIEVE_DATA: return PutInt<SQLULEN>(Value, SQL_RD_ON);
      case SQL_ATTR_NOSCAN: return PutInt<SQLULEN>(Value, SQL_NOSCAN_OFF);
      case SQL_ATTR_MAX_LENGTH: return PutInt<SQLULEN>(Value, 0);
      case SQL_ATTR_ROW_BIND_TYPE: return PutInt<SQLULEN>(Value, SQL_BIND_BY_COLUMN);
      case SQL_ATTR_USE_BOOKMARKS: return PutInt<SQLULEN>(Value, SQL_UB_OFF);
      // next counts the rows fetched so far, so after the first SQLFetch this reports 1, the
      // number of the current row.
      case SQL_ATTR_ROW_NUMBER: return PutInt<SQLULEN>(Value, s->cursorOpen ? s->next : 0);
      case SQL_ATTR_APP_ROW_DESC:
      case SQL_ATTR_APP_PARAM_DESC:
      case SQL_ATTR_IMP_ROW_DESC:
      case SQL_ATTR_IMP_PARAM_DESC:
        // No descriptor functions are offered; the driver manager only keeps the handle.
        if (StringLength) *StringLength = SQL_IS_POINTER;
        return PutInt<SQLPOINTER>(Value, s);
      default: return s->Error("HY092", "Invalid attribute/option identifier");
    }
  });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // The prepared text is dropped only when a new run starts. While a worker is active the call
    // just collects it, and the prepared text stays as it was. Once it is dropped, a following
    // SQLExecute fails with HY010 until SQLPrepare runs again.
    if (!s->asyncRunning) s->prepared.reset();
    return Execute(s, InText(StatementText, TextLength));
  });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // Preparing while a worker is active would replace the text under the pending run, so it is
    // refused. Otherwise any open cursor is closed first.
    if (s->asyncRunning) return BusyAsync(s);
    CloseCursor(s);
    s->prepared = InText(StatementText, TextLength);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (!s->prepared) return s->Error("HY010", "Function sequence error");
    return Execute(s, *s->prepared);
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  auto* s = Lookup<Statement>(StatementHandle);
  if (!s) return SQL_INVALID_HANDLE;
  // A statement that runs (here or on another thread) is only signalled: the running call
  // then ends with HY008. An idle statement has its cursor closed, as ODBC 3 specifies.
  if (s->executing || s->asyncRunning) {
    s->cancel.Cancel();
    return SQL_SUCCESS;
  }
  // If another call holds the statement mutex, it may be executing, so the token is signalled
  // instead of waiting. SQLCancel therefore never blocks.
  std::unique_lock<std::mutex> lock(s->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    s->cancel.Cancel();
    return SQL_SUCCESS;
  }
  // Checked again under the lock, because Execute may have started a worker between the first
  // check and taking the lock.
  if (s->asyncRunning) {
    s->cancel.Cancel();
    return SQL_SUCCESS;
  }
  CloseCursor(s);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    const ResultSet* rs = Described(s);
    // Reports 0 when there is no result or the result has no columns.
    if (ColumnCount) *ColumnCount = rs ? SQLSMALLINT(rs->columns.size()) : 0;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                 SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    const ResultSet* rs = Described(s);
    if (!rs) return s->Error("07005", "Prepared statement not a cursor-specification");
    // Columns are numbered from 1. Column 0 is refused, since bookmarks are not supported.
    if (ColumnNumber < 1 || ColumnNumber > rs->columns.size()) return s->Error("07009", "Invalid descriptor index");
    const Column& c = rs->columns[ColumnNumber - 1];
    if (DataType) *DataType = c.SqlType();
    if (ColumnSize) *ColumnSize = c.ColumnSize();
    if (DecimalDigits) *DecimalDigits = c.DecimalDigits();
    if (Nullable) *Nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
    return OutText(s, c.name, ColumnName, BufferLength, NameLength);
  });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                                  SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                  SQLLEN* NumericAttribute) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    const ResultSet* rs = Described(s);
    // The count is answered even without a result, as 0, before the checks below that need one.
    if (FieldIdentifier == SQL_DESC_COUNT || FieldIdentifier == SQL_COLUMN_COUNT) {
      if (NumericAttribute) *NumericAttribute = rs ? SQLLEN(rs->columns.size()) : 0;
      return SQL_SUCCESS;
    }
    if (!rs) return s->Error("07005", "Prepared statement not a cursor-specification");
    if (ColumnNumber < 1 || ColumnNumber > rs->columns.size()) return s->Error("07009", "Invalid descriptor index");
    const Column& c = rs->columns[ColumnNumber - 1];
    // These two flags drive the literal quotes, SQL_DESC_UNSIGNED and the radix below.
    bool text = c.kind == ColumnKind::VarChar || c.kind == ColumnKind::NVarChar;
    bool integer = c.kind == ColumnKind::Int || c.kind == ColumnKind::BigInt;
    auto str = [&](const std::string& v) { return OutText(s, v, CharacterAttribute, BufferLength, StringLength); };
    auto num = [&](SQLLEN v) {
      if (NumericAttribute) *NumericAttribute = v;
      return SQL_SUCCESS;
    };
    switch (FieldIdentifier) {
      case SQL_DESC_NAME:
      case SQL_COLUMN_NAME:
      case SQL_DESC_LABEL:
      case SQL_DESC_BASE_COLUMN_NAME: return str(c.name);
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_LOCAL_TYPE_NAME: return str(c.TypeName());
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_BASE_TABLE_NAME:
      case SQL_DESC_SCHEMA_NAME: return str("");
      case SQL_DESC_CATALOG_NAME: return str(s->dbc->session ? s->dbc->session->DatabaseName() : "");
      case SQL_DESC_LITERAL_PREFIX:
      // Text and DateTime columns report a single quote as literal prefix and suffix. All other
      // kinds report an empty string.
      case SQL_DESC_LITERAL_SUFFIX: return str(text || c.kind == ColumnKind::DateTime ? "'" : "");
      case SQL_DESC_CONCISE_TYPE: return num(c.SqlType());  // also SQL_COLUMN_TYPE
      // Only DateTime columns differ here: they report the verbose SQL_DATETIME instead of their
      // concise type.
      case SQL_DESC_TYPE: return num(c.kind == ColumnKind::DateTime ? SQL_DATETIME : c.SqlType());
      case SQL_DESC_LENGTH: return num(SQLLEN(c.ColumnSize()));
      case SQL_COLUMN_LENGTH:
      case SQL_DESC_OCTET_LENGTH: return num(c.OctetLength());
      case SQL_DESC_DISPLAY_SIZE: return num(c.DisplaySize());
      // DateTime columns report a fixed 3 here, whatever ColumnSize returns.
      case SQL_DESC_PRECISION: return num(c.kind == ColumnKind::DateTime ? 3 : SQLLEN(c.ColumnSize()));
      case SQL_COLUMN_PRECISION: return num(SQLLEN(c.ColumnSize()));
      case SQL_DESC_SCALE:
      case SQL_COLUMN_SCALE: return num(c.DecimalDigits());
      case SQL_DESC_NULLABLE:
      case SQL_COLUMN_NULLABLE: return num(c.nullable ? SQL_NULLABLE : SQL_NO_NULLS);
      // Only Int and BigInt report signed. Every other kind, text included, reports unsigned.
      case SQL_DESC_UNSIGNED: return num(integer ? SQL_FALSE : SQL_TRUE);
      case SQL_DESC_AUTO_UNIQUE_VALUE: return num(SQL_FALSE);
      case SQL_DESC_CASE_SENSITIVE: return num(SQL_FALSE);
      case SQL_DESC_FIXED_PREC_SCALE: return num(SQL_FALSE);
      case SQL_DESC_SEARCHABLE: return num(SQL_PRED_SEARCHABLE);
      case SQL_DESC_UPDATABLE: return num(SQL_ATTR_READONLY);
      // Integer kinds report radix 10. All other kinds report 0.
      case SQL_DESC_NUM_PREC_RADIX: return num(integer ? 10 : 0);
      case SQL_DESC_UNNAMED: return num(c.name.empty() ? SQL_UNNAMED : SQL_NAMED);
      default: return s->Error("HY091", "Invalid descriptor field identifier");
    }
  });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // There is no upper bound check, since binding may precede execution. SQLFetch skips any
    // binding beyond the result's columns.
    if (ColumnNumber < 1) return s->Error("07009", "Invalid descriptor index");
    if (BufferLength < 0) return s->Error("HY090", "Invalid string or buffer length");
    // Passing null for both the buffer and the indicator removes the binding. Any other call
    // replaces the existing binding for that column.
    if (!TargetValue && !StrLen_or_Ind) s->bindings.erase(ColumnNumber);
    else s->bindings[ColumnNumber] = {TargetType, TargetValue, BufferLength, StrLen_or_Ind};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    if (!s->cursorOpen || !s->result) return s->Error("24000", "Invalid cursor state");
    const ResultSet& rs = *s->result;
    // Zeroed first, so the end-of-data path reports 0 rows fetched.
    if (s->rowsFetched) *s->rowsFetched = 0;
    // The cursor ends when all rows are consumed or maxRows is reached. For example, with 10 rows
    // and maxRows 3, the fourth fetch sees next 3 >= 3 and returns SQL_NO_DATA. Setting next to
    // size+1 makes SQLGetData refuse with 24000, and further fetches keep returning SQL_NO_DATA.
    if (s->next >= rs.rows.size() || (s->maxRows > 0 && s->next >= s->maxRows)) {
      s->next = rs.rows.size() + 1;  // after the end: SQLGetData has no row
      if (s->rowStatus) s->rowStatus[0] = SQL_ROW_NOROW;
      return SQL_NO_DATA;
    }
    // After the post-increment, next is the 1-based number of this row, which SQLGetData turns
    // back into rows[next - 1].
    const auto& row = rs.rows[s->next++];
    // Forces SQLGetData to restart at offset 0 on the new row, even for the column it read last.
    s->getDataColumn = 0;
    SQLRETURN rc = SQL_SUCCESS;
    // std::map visits the bindings in ascending column order. Each bound column is converted from
    // its start with its own offset, and an error in one column does not stop the others. rc ends
    // up as the worst outcome: SQL_ERROR wins over SQL_SUCCESS_WITH_INFO.
    for (auto& [number, b] : s->bindings) {
      if (number > rs.columns.size()) continue;
      size_t offset = 0;
      bool exhausted = false;
      ConversionNote note;
      SQLRETURN r = ConvertValue(rs.columns[number - 1], row[number - 1], b.cType, b.target, b.bufferLength,
                                 b.indicator, offset, exhausted, note);
      if (r == SQL_ERROR) {
        s->AddDiag(note.state, 0, note.message);
        rc = SQL_ERROR;
      } else if (r == SQL_SUCCESS_WITH_INFO) {
        s->AddDiag(note.state, 0, note.message);
        if (rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
      }
    }
    if (s->rowsFetched) *s->rowsFetched = 1;
    if (s->rowStatus)
      s->rowStatus[0] = rc == SQL_ERROR ? SQL_ROW_ERROR : rc == SQL_SUCCESS ? SQL_ROW_SUCCESS : SQL_ROW_SUCCESS_WITH_INFO;
    return rc;
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                             SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    // A current row exists only after a successful SQLFetch. next is 0 before the first fetch and
    // rows.size()+1 after the end, and both are refused with 24000.
    if (!s->cursorOpen || !s->result || s->next == 0 || s->next > s->result->rows.size())
      return s->Error("24000", "Invalid cursor state");
    const ResultSet& rs = *s->result;
    if (ColumnNumber < 1 || ColumnNumber > rs.columns.size()) return s->Error("07009", "Invalid descriptor index");
    if (BufferLength < 0) return s->Error("HY090", "Invalid string or buffer length");
    // Repeated calls on the same column continue from the offset and exhaustion state that
    // ConvertValue saved. A different column restarts at 0, so going back to an earlier column
    // starts it over.
    if (s->getDataColumn != ColumnNumber) {
      s->getDataColumn = ColumnNumber;
      s->getDataOffset = 0;
      s->getDataExhausted = false;
    }
    ConversionNote note;
    SQLRETURN r = ConvertValue(rs.columns[ColumnNumber - 1], rs.rows[s->next - 1][ColumnNumber - 1], TargetType,
                               TargetValue, BufferLength, StrLen_or_Ind, s->getDataOffset, s->getDataExhausted, note);
    if (r == SQL_ERROR || r == SQL_SUCCESS_WITH_INFO) s->AddDiag(note.state, 0, note.message);
    return r;
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    // Gives -1 before any execution, or when the last run produced no result.
    if (RowCount) *RowCount = s->rowCount;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    if (s->asyncRunning) return BusyAsync(s);
    CloseCursor(s);  // every statement has at most one result
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return WithStatement(StatementHandle, [&](Statement* s) -> SQLRETURN {
    // Unlike SQLFreeStmt(SQL_CLOSE), which always succeeds, this reports 24000 when no cursor is
    // open.
    if (!s->cursorOpen) return s->Error("24000", "Invalid cursor state");
    CloseCursor(s);
    return SQL_SUCCESS;
  });
}
