// ODBC entry points for handles, environments and connections: allocation, attributes,
// connecting (SQLDriverConnect with the connection strings the system builds, SQLConnect
// with a DSN for isql), transactions, SQLGetInfo and the diagnostics that the driver
// manager and applications read.
#include <cstring>

#include <odbcinst.h>

#include <unistd.h>

#include "ConnectionString.h"
#include "DataStore.h"
#include "OdbcSupport.h"

using namespace sqlstandin;

namespace {

// Each new handle is registered before it is returned, so Lookup can check it later. A connection
// or statement is also added to its parent's set under listMutex; freeing, disconnecting and
// SQLEndTran on an environment walk these sets.
SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (!output) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: {
      auto* env = new Environment();
      RegisterHandle(env);
      *output = env;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      auto* env = Lookup<Environment>(input);
      if (!env) return SQL_INVALID_HANDLE;
      env->ClearDiags();
      auto* dbc = new Connection(env);
      {
        std::lock_guard<std::mutex> lock(env->listMutex);
        env->connections.insert(dbc);
      }
      RegisterHandle(dbc);
      *output = dbc;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      auto* dbc = Lookup<Connection>(input);
      if (!dbc) return SQL_INVALID_HANDLE;
      dbc->ClearDiags();
      std::lock_guard<std::mutex> lock(dbc->mutex);
      // A statement needs an open session. Its asyncEnable is copied from the connection when it
      // is allocated, so a later change on the connection does not reach existing statements.
      if (!dbc->session) return dbc->Error("08003", "Connection not open");
      auto* s = new Statement(dbc);
      s->asyncEnable = dbc->asyncDefault;
      {
        std::lock_guard<std::mutex> listLock(dbc->listMutex);
        dbc->statements.insert(s);
      }
      RegisterHandle(s);
      *output = s;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

// Reads one attribute of a data source from odbc.ini.
std::string DsnValue(const std::string& dsn, const char* key) {
  char buf[1024] = "";
  // Reads the key from the DSN's section of odbc.ini through the installer library. A missing key
  // or section gives "".
  SQLGetPrivateProfileString(dsn.c_str(), key, "", buf, sizeof buf, "odbc.ini");
  return buf;
}

// A session that is already open gives 08002. Values passed in directly win, and the DSN fills
// only the empty ones. An integrated login is refused with SQL Server's 18452 error before any
// session is built.
SQLRETURN Connect(Connection* dbc, const std::string& dsn, std::string database, std::string user,
                  std::string password, bool trusted) {
  std::lock_guard<std::mutex> lock(dbc->mutex);
  if (dbc->session) return dbc->Error("08002", "Connection name in use");
  if (!dsn.empty()) {
    if (database.empty()) database = DsnValue(dsn, "Database");
    if (user.empty()) user = DsnValue(dsn, "UID");
    if (password.empty()) password = DsnValue(dsn, "PWD");
  }
  if (trusted)
    return dbc->Error(SqlError("28000", 18452,
                               "Login failed. The login is from an untrusted domain and cannot be used with "
                               "Integrated authentication."));
  return Guard(dbc, [&] {
    auto session = std::make_unique<Session>(database, user, password);
    // The new session takes the autocommit mode that was set on the handle before connecting.
    session->SetAutocommit(dbc->autocommit);
    dbc->session = std::move(session);
    dbc->dataSourceName = dsn;
    return SQL_SUCCESS;
  });
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// SERVER=[tcp:]host[\instance][,port]: the stand-in is this machine's server on its one
// port, so another host or port fails as a connection to a server that is not there would.
bool ReachesThisServer(const std::string& server) {
  std::string text = Lower(server);
  // Example: "tcp:MyHost\SQLEXPRESS,1433" becomes "myhost\sqlexpress,1433" and loses "tcp:". Port
  // 1433 is taken from after the last comma, and the instance is then cut at the backslash,
  // leaving "myhost" to compare.
  if (text.rfind("tcp:", 0) == 0) text = text.substr(4);
  int port = 1433;
  size_t comma = text.rfind(',');
  if (comma != std::string::npos) {
    const std::string digits = text.substr(comma + 1);
    // The port part must be one to five digits, so "host," or "host,14x3" is rejected outright.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::stoi(digits);
    text = text.substr(0, comma);
  }
  text = text.substr(0, text.find('\\'));
  char hostName[256] = "";
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  gethostname(hostName, sizeof hostName - 1);
  const bool local = text == "localhost" || text == "(local)" || text == "." || text == "::1" ||
                     text.rfind("127.", 0) == 0 || (*hostName && text == Lower(hostName));
  return local && port == ServerPort();
}

bool IsYes(const std::string& v) {
  const std::string s = Lower(v);
  return s == "yes" || s == "true" || s == "sspi";
}

// The completion code is checked before the lock is taken. A connection with no session gives
// 08003.
SQLRETURN EndTran(Connection* dbc, SQLSMALLINT completion) {
  if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) return dbc->Error("HY012", "Invalid transaction operation code");
  std::lock_guard<std::mutex> lock(dbc->mutex);
  if (!dbc->session) return dbc->Error("08003", "Connection not open");
  return Guard(dbc, [&] {
    dbc->session->EndTransaction(completion == SQL_COMMIT);
    return SQL_SUCCESS;
  });
}

HandleBase* AnyHandle(SQLSMALLINT type, SQLHANDLE h) {
  // Descriptor handles are not looked up, so diagnostic calls on them return SQL_INVALID_HANDLE.
  if (type == SQL_HANDLE_DESC) return nullptr;
  return LookupHandle(h, type);
}

template <class T>
SQLRETURN PutInt(SQLPOINTER value, T v) {
  // A null output pointer is allowed and simply skipped.
  if (value) std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}

// One diagnostic record handed out, as SQLGetDiagRec and SQLError do.
SQLRETURN PutDiag(const DiagRecord& rec, SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                  SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  // Copies six bytes: the SQLSTATE and its terminator.
  if (Sqlstate) std::memcpy(Sqlstate, rec.state.c_str(), 6);
  if (NativeError) *NativeError = rec.native;
  // TextLength reports the full message length even when the text is cut. Truncation keeps room
  // for the NUL and returns SQL_SUCCESS_WITH_INFO; a 40-character message in a 16-byte buffer
  // yields 15 characters.
  if (TextLength) *TextLength = SQLSMALLINT(rec.message.size());
  if (MessageText && BufferLength > 0) {
    size_t n = std::min(rec.message.size(), size_t(BufferLength) - 1);
    rec.message.copy(reinterpret_cast<char*>(MessageText), n);
    MessageText[n] = '\0';
    if (n < rec.message.size()) return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  try {
    // Any exception thrown while allocating becomes SQL_ERROR, with no diagnostic record.
    return AllocHandle(HandleType, InputHandle, OutputHandle);
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  switch (HandleType) {
    case SQL_HANDLE_ENV: {
      auto* env = Lookup<Environment>(Handle);
      if (!env) return SQL_INVALID_HANDLE;
      {
        std::lock_guard<std::mutex> lock(env->listMutex);
        // An environment that still has connections allocated cannot be freed.
        if (!env->connections.empty()) return env->Error("HY010", "Function sequence error");
      }
      UnregisterHandle(env);
      delete env;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      auto* dbc = Lookup<Connection>(Handle);
      if (!dbc) return SQL_INVALID_HANDLE;
      {
        std::lock_guard<std::mutex> lock(dbc->mutex);
        // A connection must be disconnected before it is freed. It then leaves its environment's
        // set before its handle is unregistered and deleted.
        if (dbc->session) return dbc->Error("HY010", "Function sequence error");
      }
      {
        std::lock_guard<std::mutex> lock(dbc->env->listMutex);
        dbc->env->connections.erase(dbc);
      }
      UnregisterHandle(dbc);
      delete dbc;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      auto* s = Lookup<Statement>(Handle);
      if (!s) return SQL_INVALID_HANDLE;
      FreeStatement(s);
      return SQL_SUCCESS;
    }
    default:
      return SQL_INVALID_HANDLE;
  }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
  auto* env = Lookup<Environment>(EnvironmentHandle);
  if (!env) return SQL_INVALID_HANDLE;
  env->ClearDiags();
  // The version is carried in the pointer value itself, and the call returns SQL_SUCCESS for any
  // attribute.
  if (Attribute == SQL_ATTR_ODBC_VERSION) env->odbcVersion = SQLINTEGER(reinterpret_cast<intptr_t>(Value));
  return SQL_SUCCESS;  // pooling and NTS output need nothing from the driver
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER,
                                SQLINTEGER* StringLength) {
  auto* env = Lookup<Environment>(EnvironmentHandle);
  if (!env) return SQL_INVALID_HANDLE;
  env->ClearDiags();
  // Every attribute answered here is an integer, so the length reported is that of SQLINTEGER.
  if (StringLength) *StringLength = sizeof(SQLINTEGER);
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION: return PutInt<SQLINTEGER>(Value, env->odbcVersion);
    case SQL_ATTR_OUTPUT_NTS: return PutInt<SQLINTEGER>(Value, SQL_TRUE);
    case SQL_ATTR_CONNECTION_POOLING: return PutInt<SQLUINTEGER>(Value, SQL_CP_OFF);
    case SQL_ATTR_CP_MATCH: return PutInt<SQLUINTEGER>(Value, SQL_CP_STRICT_MATCH);
    default: return env->Error("HY092", "Invalid attribute/option identifier");
  }
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER) {
  auto* dbc = Lookup<Connection>(ConnectionHandle);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  // Integer attributes arrive as the pointer value itself.
  auto number = reinterpret_cast<uintptr_t>(Value);
  switch (Attribute) {
    case SQL_ATTR_LOGIN_TIMEOUT: dbc->loginTimeout = SQLUINTEGER(number); return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT: dbc->connectionTimeout = SQLUINTEGER(number); return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE: dbc->asyncDefault = SQLULEN(number); return SQL_SUCCESS;
    case SQL_ATTR_AUTOCOMMIT: {
      // Any value other than SQL_AUTOCOMMIT_OFF turns autocommit on. The flag is stored even with
      // no session, so Connect can apply it later.
      bool on = number != SQL_AUTOCOMMIT_OFF;
      std::lock_guard<std::mutex> lock(dbc->mutex);
      return Guard(dbc, [&] {
        if (dbc->session) dbc->session->SetAutocommit(on);
        dbc->autocommit = on;
        return SQL_SUCCESS;
      });
    }
    case SQL_ATTR_CURRENT_CATALOG: {
      std::lock_guard<std::mutex> lock(dbc->mutex);
      std::string name = InText(static_cast<SQLCHAR*>(Value), SQL_NTS);
      // Switching databases is not supported. Only naming the current database, in any case,
      // succeeds.
      if (dbc->session && EqualNoCase(name, dbc->session->DatabaseName())) return SQL_SUCCESS;
      return dbc->Error("HYC00", "Optional feature not implemented");
    }
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_QUIET_MODE:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_ANSI_APP:
    case SQL_ATTR_METADATA_ID:
      return SQL_SUCCESS;  // nothing in the stand-in depends on these
    default:
      return dbc->Error("HYC00", "Optional feature not implemented");
  }
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  auto* dbc = Lookup<Connection>(ConnectionHandle);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  std::lock_guard<std::mutex> lock(dbc->mutex);
  // StringLength defaults to the size of an SQLUINTEGER. Only the async attribute and the catalog
  // text change it.
  if (StringLength) *StringLength = sizeof(SQLUINTEGER);
  switch (Attribute) {
    case SQL_ATTR_LOGIN_TIMEOUT: return PutInt<SQLUINTEGER>(Value, dbc->loginTimeout);
    case SQL_ATTR_CONNECTION_TIMEOUT: return PutInt<SQLUINTEGER>(Value, dbc->connectionTimeout);
    case SQL_ATTR_AUTOCOMMIT: return PutInt<SQLUINTEGER>(Value, dbc->autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    case SQL_ATTR_ASYNC_ENABLE:
      if (StringLength) *StringLength = sizeof(SQLULEN);
      return PutInt<SQLULEN>(Value, dbc->asyncDefault);
    case SQL_ATTR_TXN_ISOLATION: return PutInt<SQLUINTEGER>(Value, SQL_TXN_READ_COMMITTED);
    case SQL_ATTR_ACCESS_MODE: return PutInt<SQLUINTEGER>(Value, SQL_MODE_READ_WRITE);
    case SQL_ATTR_PACKET_SIZE: return PutInt<SQLUINTEGER>(Value, 4096);
    case SQL_ATTR_AUTO_IPD: return PutInt<SQLUINTEGER>(Value, SQL_FALSE);
    case SQL_ATTR_CONNECTION_DEAD: return PutInt<SQLUINTEGER>(Value, dbc->session ? SQL_CD_FALSE : SQL_CD_TRUE);
    case SQL_ATTR_CURRENT_CATALOG:
      // With no session, the current catalog reads as an empty string.
      return OutText(dbc, dbc->session ? dbc->session->DatabaseName() : "", Value, BufferLength, StringLength);
    default: return dbc->Error("HY092", "Invalid attribute/option identifier");
  }
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                   SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                   SQLUSMALLINT) {
  auto* dbc = Lookup<Connection>(hdbc);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  return Guard(dbc, [&] {
    std::string text = InText(szConnStrIn, cbConnStrIn);
    ConnectionString cs(text);
    // A SERVER that points elsewhere fails before any login, with the native error of a refused
    // TCP connection. A string without SERVER goes straight to Connect.
    if (cs.Has("SERVER") && !ReachesThisServer(cs.Get("SERVER")))
      return dbc->Error(SqlError("08001", 10061,
                                 "TCP Provider: No connection could be made because the target machine actively "
                                 "refused it."));
    // Keys are looked up without regard to case, so "Uid" or "uid" also match.
    SQLRETURN rc = Connect(dbc, cs.Get("DSN"), cs.Get("DATABASE"), cs.Get("UID"), cs.Get("PWD"),
                           IsYes(cs.Get("Trusted_Connection")));
    if (!SQL_SUCCEEDED(rc)) return rc;
    // On success, the input string is returned unchanged as the completed connection string.
    return OutText(dbc, text, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
  });
}

SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                             SQLSMALLINT NameLength3) {
  auto* dbc = Lookup<Connection>(ConnectionHandle);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  return Guard(dbc, [&] {
    // For SQLConnect the server name is the DSN, so the database comes only from odbc.ini, and
    // integrated security is never requested.
    return Connect(dbc, InText(ServerName, NameLength1), "", InText(UserName, NameLength2),
                   InText(Authentication, NameLength3), false);
  });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  auto* dbc = Lookup<Connection>(ConnectionHandle);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  // Disconnecting frees the connection's statements, as ODBC specifies.
  std::set<Statement*> statements;
  {
    std::lock_guard<std::mutex> lock(dbc->listMutex);
    // The set is copied under listMutex and the statements are freed from the copy, so the lock is
    // not held while each one is freed.
    statements = dbc->statements;
  }
  for (Statement* s : statements) FreeStatement(s);
  std::lock_guard<std::mutex> lock(dbc->mutex);
  // The statements are freed even when the connection turns out not to be open.
  if (!dbc->session) return dbc->Error("08003", "Connection not open");
  dbc->session.reset();  // rolls back an open transaction
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  if (HandleType == SQL_HANDLE_DBC) {
    auto* dbc = Lookup<Connection>(Handle);
    if (!dbc) return SQL_INVALID_HANDLE;
    dbc->ClearDiags();
    return EndTran(dbc, CompletionType);
  }
  if (HandleType == SQL_HANDLE_ENV) {
    auto* env = Lookup<Environment>(Handle);
    if (!env) return SQL_INVALID_HANDLE;
    env->ClearDiags();
    std::set<Connection*> connections;
    {
      std::lock_guard<std::mutex> lock(env->listMutex);
      // The connection set is copied under listMutex. Each connection with a session then gets the
      // commit or rollback in turn, and closed connections are skipped.
      connections = env->connections;
    }
    SQLRETURN rc = SQL_SUCCESS;
    for (Connection* dbc : connections) {
      bool open;
      {
        std::lock_guard<std::mutex> lock(dbc->mutex);
        open = dbc->session != nullptr;
      }
      // Any one failure makes the overall result the 25S01 error, but the remaining connections
      // are still processed.
      if (open && !SQL_SUCCEEDED(EndTran(dbc, CompletionType))) rc = env->Error("25S01", "Transaction state unknown");
    }
    return rc;
  }
  return SQL_INVALID_HANDLE;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
  HandleBase* h = AnyHandle(HandleType, Handle);
  if (!h) return SQL_INVALID_HANDLE;
  // Records are numbered from 1, and a number past the last gives SQL_NO_DATA.
  if (RecNumber < 1 || BufferLength < 0) return SQL_ERROR;
  DiagRecord rec;
  {
    std::lock_guard<std::mutex> lock(h->diagMutex);
    if (size_t(RecNumber) > h->diags.size()) return SQL_NO_DATA;
    // The record is copied out under diagMutex and written to the caller's buffers after the lock
    // is released.
    rec = h->diags[size_t(RecNumber) - 1];
  }
  return PutDiag(rec, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
  HandleBase* h = AnyHandle(HandleType, Handle);
  if (!h) return SQL_INVALID_HANDLE;
  std::vector<DiagRecord> diags;
  {
    std::lock_guard<std::mutex> lock(h->diagMutex);
    // Works on a copy of the records, so the lock is not held while buffers are filled.
    diags = h->diags;
  }
  auto text = [&](const std::string& s) {
    if (StringLength) *StringLength = SQLSMALLINT(s.size());
    if (DiagInfo && BufferLength > 0) {
      size_t n = std::min(s.size(), size_t(BufferLength) - 1);
      s.copy(static_cast<char*>(DiagInfo), n);
      static_cast<char*>(DiagInfo)[n] = '\0';
      if (n < s.size()) return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  };
  // Header fields.
  switch (DiagIdentifier) {
    // Header fields do not depend on RecNumber. Only statement handles report a row count; other
    // handles report 0.
    case SQL_DIAG_NUMBER: return PutInt<SQLINTEGER>(DiagInfo, SQLINTEGER(diags.size()));
    case SQL_DIAG_RETURNCODE: return PutInt<SQLRETURN>(DiagInfo, h->lastReturn);
    case SQL_DIAG_CURSOR_ROW_COUNT:
    case SQL_DIAG_ROW_COUNT: {
      long count = 0;
      if (HandleType == SQL_HANDLE_STMT) count = static_cast<Statement*>(h)->rowCount;
      return PutInt<SQLLEN>(DiagInfo, SQLLEN(count));
    }
    case SQL_DIAG_DYNAMIC_FUNCTION: return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE: return PutInt<SQLINTEGER>(DiagInfo, SQL_DIAG_UNKNOWN_STATEMENT);
    default: break;
  }
  // Record fields need a valid record number.
  if (RecNumber < 1) return SQL_ERROR;
  if (size_t(RecNumber) > diags.size()) return SQL_NO_DATA;
  const DiagRecord& rec = diags[size_t(RecNumber) - 1];
  switch (DiagIdentifier) {
    case SQL_DIAG_SQLSTATE: return text(rec.state);
    case SQL_DIAG_NATIVE: return PutInt<SQLINTEGER>(DiagInfo, rec.native);
    case SQL_DIAG_MESSAGE_TEXT: return text(rec.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // States beginning with IM or HY are defined by ODBC; every other state reports ISO 9075 as
      // its origin.
      return text(rec.state.compare(0, 2, "IM") == 0 || rec.state.compare(0, 2, "HY") == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME: return text("");
    case SQL_DIAG_SERVER_NAME: return text("localhost");
    case SQL_DIAG_COLUMN_NUMBER: return PutInt<SQLINTEGER>(DiagInfo, SQL_COLUMN_NUMBER_UNKNOWN);
    case SQL_DIAG_ROW_NUMBER: return PutInt<SQLLEN>(DiagInfo, SQL_ROW_NUMBER_UNKNOWN);
    default: return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle, SQLHSTMT StatementHandle,
                           SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                           SQLSMALLINT* TextLength) {
  // The most specific non-null handle decides whose diagnostics are read.
  HandleBase* h = StatementHandle ? LookupHandle(StatementHandle, SQL_HANDLE_STMT)
                  : ConnectionHandle ? LookupHandle(ConnectionHandle, SQL_HANDLE_DBC)
                                     : LookupHandle(EnvironmentHandle, SQL_HANDLE_ENV);
  if (!h) return SQL_INVALID_HANDLE;
  DiagRecord rec;
  {
    std::lock_guard<std::mutex> lock(h->diagMutex);
    if (h->diags.empty()) return SQL_NO_DATA;
    rec = h->diags.front();
    // Unlike SQLGetDiagRec, this call consumes records: each call returns the oldest and removes
    // it, so repeated calls walk the list until SQL_NO_DATA.
    h->diags.erase(h->diags.begin());
  }
  return PutDiag(rec, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  auto* dbc = Lookup<Connection>(ConnectionHandle);
  if (!dbc) return SQL_INVALID_HANDLE;
  dbc->ClearDiags();
  // The names are copied under the connection mutex; with no session they stay empty.
  std::string database, user;
  {
    std::lock_guard<std::mutex> lock(dbc->mutex);
    if (dbc->session) {
      database = dbc->session->DatabaseName();
      user = dbc->session->UserName();
    }
  }
  auto str = [&](const std::string& s) { return OutText(dbc, s, InfoValue, BufferLength, StringLength); };
  // Numeric answers report their byte size through StringLength.
  auto u16 = [&](SQLUSMALLINT v) {
    if (StringLength) *StringLength = sizeof v;
    return PutInt(InfoValue, v);
  };
  auto u32 = [&](SQLUINTEGER v) {
    if (StringLength) *StringLength = sizeof v;
    return PutInt(InfoValue, v);
  };
  switch (InfoType) {
    // The identity answers present the driver as a SQL Server ODBC driver talking to a SQL Server
    // on localhost.
    case SQL_DRIVER_NAME: return str("liborvexsqlstandin.so");
    case SQL_DRIVER_VER: return str("17.10.0001");
    case SQL_DRIVER_ODBC_VER: return str("03.80");
    case SQL_DBMS_NAME: return str("Microsoft SQL Server");
    case SQL_DBMS_VER: return str("15.00.2000");
    case SQL_SERVER_NAME: return str("localhost");
    case SQL_DATA_SOURCE_NAME: return str(dbc->dataSourceName);
    case SQL_DATABASE_NAME: return str(database);
    case SQL_USER_NAME: return str(user);
    case SQL_XOPEN_CLI_YEAR: return str("1995");
    case SQL_IDENTIFIER_QUOTE_CHAR: return str("\"");
    case SQL_CATALOG_NAME_SEPARATOR: return str(".");
    case SQL_CATALOG_TERM: return str("database");
    case SQL_SCHEMA_TERM: return str("owner");
    case SQL_PROCEDURE_TERM: return str("stored procedure");
    case SQL_TABLE_TERM: return str("table");
    case SQL_DATA_SOURCE_READ_ONLY: return str("N");
    case SQL_NEED_LONG_DATA_LEN: return str("N");
    case SQL_PROCEDURES: return str("Y");
    case SQL_MULT_RESULT_SETS: return str("N");
    case SQL_MULTIPLE_ACTIVE_TXN: return str("Y");
    case SQL_SEARCH_PATTERN_ESCAPE: return str("\\");
    case SQL_SPECIAL_CHARACTERS: return str("$#@");
    // Transactions are supported, and cursors are kept across commit and rollback.
    case SQL_TXN_CAPABLE: return u16(SQL_TC_ALL);
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return u16(SQL_CB_PRESERVE);
    // Zero means no stated limit.
    case SQL_MAX_CONCURRENT_ACTIVITIES: return u16(0);
    case SQL_MAX_DRIVER_CONNECTIONS: return u16(0);
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN: return u16(128);
    case SQL_IDENTIFIER_CASE: return u16(SQL_IC_MIXED);
    case SQL_QUOTED_IDENTIFIER_CASE: return u16(SQL_IC_MIXED);
    case SQL_NULL_COLLATION: return u16(SQL_NC_LOW);
    case SQL_DEFAULT_TXN_ISOLATION: return u32(SQL_TXN_READ_COMMITTED);
    case SQL_TXN_ISOLATION_OPTION: return u32(SQL_TXN_READ_COMMITTED);
    case SQL_GETDATA_EXTENSIONS: return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    case SQL_ASYNC_MODE: return u32(SQL_AM_STATEMENT);
    // Only forward-only, read-only cursors are advertised; the other cursor types report no
    // capabilities.
    case SQL_SCROLL_OPTIONS: return u32(SQL_SO_FORWARD_ONLY);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: return u32(SQL_CA1_NEXT);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: return u32(SQL_CA2_READ_ONLY_CONCURRENCY);
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: return u32(0);
    case SQL_ODBC_INTERFACE_CONFORMANCE: return u32(SQL_OIC_CORE);
    case SQL_SQL_CONFORMANCE: return u32(SQL_SC_SQL92_ENTRY);
    case SQL_BOOKMARK_PERSISTENCE: return u32(0);
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS: return u32(0);
    // An unknown information type records HY096.
    default: return dbc->Error("HY096", "Information type out of range");
  }
}
