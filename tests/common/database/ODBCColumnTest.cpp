// How a column is bound and read: the C type and buffer by SQL type and size, the length of
// a bound value that did not fit, and each C type read from the stand-in's row, including
// the types the stand-in's results do not use (a column is described to it as one).
#include <cstring>
#include <iterator>

#include "DatabaseTestSupport.h"
#include "common/database/ODBCColumn.h"
#include "common/database/ODBCHeaders.h"

namespace dbtest {
namespace {

TEST(ODBCColumnBinding, CTypeAndBufferBySqlTypeAndSize) {
  struct Case {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT cType;
    SQLLEN buffer;  // 0: read by SQLGetData
  };
  const Case cases[] = {
      {SQL_INTEGER, 10, SQL_C_SBIGINT, 8},
      {SQL_BIGINT, 19, SQL_C_SBIGINT, 8},
      {SQL_SMALLINT, 5, SQL_C_SBIGINT, 8},
      {SQL_TINYINT, 3, SQL_C_SBIGINT, 8},
      {SQL_BIT, 1, SQL_C_SBIGINT, 8},
      {SQL_NUMERIC, 38, SQL_C_SBIGINT, 8},  // numeric reads as an integer
      {SQL_DECIMAL, 18, SQL_C_DOUBLE, 8},   // decimal as a double
      {SQL_FLOAT, 53, SQL_C_DOUBLE, 8},
      {SQL_REAL, 24, SQL_C_DOUBLE, 8},
      {SQL_DOUBLE, 53, SQL_C_DOUBLE, 8},
      {SQL_VARCHAR, 10, SQL_C_CHAR, 31},  // three bytes a character, and the terminator
      {SQL_WVARCHAR, 50, SQL_C_CHAR, 151},
      {SQL_WVARCHAR, 2730, SQL_C_CHAR, 8191},
      {SQL_WVARCHAR, 2731, SQL_C_CHAR, 0},  // would exceed the largest bound buffer
      {SQL_WVARCHAR, 4000, SQL_C_CHAR, 0},
      {SQL_VARCHAR, 0, SQL_C_CHAR, 0},  // varchar(max)
      {SQL_WLONGVARCHAR, 1073741823, SQL_C_CHAR, 0},
      {SQL_LONGVARCHAR, 2147483647, SQL_C_CHAR, 0},
      {SQL_TYPE_TIMESTAMP, 23, SQL_C_CHAR, 24},
      {SQL_GUID, 36, SQL_C_CHAR, 37},
      {SQL_VARBINARY, 16, SQL_C_BINARY, 16},
      {SQL_BINARY, 8192, SQL_C_BINARY, 8192},
      {SQL_VARBINARY, 8193, SQL_C_BINARY, 0},
      {SQL_VARBINARY, 0, SQL_C_BINARY, 0},  // varbinary(max)
      {SQL_LONGVARBINARY, 2147483647, SQL_C_BINARY, 0},
      {SQL_TYPE_DATE, 10, SQL_C_CHAR, 11},
      {SQL_TYPE_DATE, ~SQLULEN(0), SQL_C_CHAR, 0},  // a size that would overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.sqlType << " size " << c.size);
    ODBCBinding b = ODBCColumn::ChooseBinding(c.sqlType, c.size);
    EXPECT_EQ(b.cType, c.cType);
    EXPECT_EQ(b.readByGetData, c.buffer == 0);
    if (c.buffer) {
      EXPECT_EQ(b.bufferLength, c.buffer);
    }
  }
}

TEST(ODBCColumnBinding, BoundLengthNeverExceedsTheBuffer) {
  const char text[8] = "abcdefg";
  struct Case {
    SQLSMALLINT cType;
    SQLLEN buffer;
    SQLLEN indicator;
    size_t length;
  };
  const Case cases[] = {
      {SQL_C_BINARY, 8, 3, 3},   {SQL_C_BINARY, 8, 8, 8},     {SQL_C_BINARY, 8, 5000, 8},
      {SQL_C_BINARY, 8, SQL_NO_TOTAL, 8}, {SQL_C_BINARY, 8, SQL_NULL_DATA, 0}, {SQL_C_BINARY, 8, -7, 0},
      {SQL_C_CHAR, 8, 3, 3},     {SQL_C_CHAR, 8, 7, 7},       {SQL_C_CHAR, 8, 8, 7},
      {SQL_C_CHAR, 8, 1 << 30, 7}, {SQL_C_CHAR, 8, SQL_NO_TOTAL, 7}, {SQL_C_CHAR, 4, SQL_NO_TOTAL, 3},
      {SQL_C_CHAR, 8, SQL_NULL_DATA, 0}, {SQL_C_SBIGINT, 8, 8, 0}, {SQL_C_CHAR, 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.cType << " buffer " << c.buffer << " indicator " << c.indicator);
    EXPECT_EQ(ODBCColumn::BoundLength(c.cType, c.buffer, c.indicator, text), c.length);
  }
}

// The footage row read by raw ODBC, its columns described to the column as other types:
// every C type, bound and read in pieces, through the real driver manager.
class ODBCColumnReadTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    Seed({"footage", "4", "/rec/2/", "e.mjpg", "1234", "2024-05-06 10:00:00.250", "2024-05-06 10:10:00", "6"});
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env), SQL_SUCCESS);
    SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc), SQL_SUCCESS);
    std::string cs = ConnectionString("ORVEX-DVR");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(m_dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (m_stmt) SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    if (m_dbc) {
      SQLDisconnect(m_dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    }
    if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
  }
  // Runs the footage query again, nothing bound.
  void Execute() {
    SQLFreeStmt(m_stmt, SQL_UNBIND);
    SQLFreeStmt(m_stmt, SQL_CLOSE);
    const char* sql =
        "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
        "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion * "
        "2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d "
        "WHERE e.camera_number=4   AND (e.end_time >= '2024-05-06 00:00:00' AND e.start_time <='2024-05-06 "
        "23:59:59')  AND (e.directory_id = d.idx) ORDER BY e.start_time, e.idx";
    ASSERT_EQ(SQLExecDirect(m_stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  }

  SQLHENV m_env = SQL_NULL_HENV;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  SQLHSTMT m_stmt = SQL_NULL_HSTMT;
};

TEST_F(ODBCColumnReadTest, EachCTypeBoundOrInPieces) {
  struct Case {
    SQLUSMALLINT number;  // column of the footage row
    SQLSMALLINT describedAs;
    SQLULEN size;
    bool pieces;        // read by SQLGetData
    const char* bytes;  // text or binary
    long long integer;
    double real;
  };
  const Case cases[] = {
      {1, SQL_WVARCHAR, 260, false, "/rec/2/", 0, 0},
      {2, SQL_VARBINARY, 4, false, "e.mjpg", 0, 0},  // bound, too small: read again whole
      {2, SQL_VARBINARY, 0, true, "e.mjpg", 0, 0},   // varbinary(max)
      {2, SQL_CHAR, 1, false, "e.mjpg", 0, 0},       // text in a too-small buffer
      {2, SQL_WLONGVARCHAR, 1073741823, true, "e.mjpg", 0, 0},
      {3, SQL_NUMERIC, 10, false, "", 1234, 0},
      {3, SQL_DECIMAL, 10, false, "", 0, 1234.0},
      {4, SQL_TYPE_TIMESTAMP, 23, false, "2024-05-06 10:00:00.250", 0, 0},
      {6, SQL_REAL, 24, false, "", 0, 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.number << " as " << c.describedAs << " size " << c.size);
    Execute();
    ODBCColumn column;
    column.SetDescription("c", c.describedAs, c.size, 0, SQL_NULLABLE);
    EXPECT_EQ(column.ReadByGetData(), c.pieces);
    ASSERT_EQ(column.Bind(m_stmt, c.number), SQL_SUCCESS);
    EXPECT_TRUE(column.IsNull());  // no row yet
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(m_stmt)));
    EXPECT_EQ(column.AfterFetch(m_stmt, c.number), SQL_SUCCESS);
    EXPECT_FALSE(column.IsNull());
    EXPECT_EQ(std::string(column.Data(), column.Length()), c.bytes);
    EXPECT_EQ(column.Integer(), c.integer);
    EXPECT_EQ(column.Double(), c.real);
    column.ClearRow();
    EXPECT_TRUE(column.IsNull());
    EXPECT_EQ(column.Length(), 0u);
  }
}

// A column that must be read after a long one is read by SQLGetData, in column order, even
// though it could be bound.
TEST_F(ODBCColumnReadTest, ColumnsAfterALongOneAreReadInOrder) {
  Execute();
  ODBCColumn longText, number;
  longText.SetDescription("footage_filename", SQL_WVARCHAR, 0, 0, SQL_NO_NULLS);
  number.SetDescription("footage_number_images", SQL_INTEGER, 10, 0, SQL_NO_NULLS);
  number.SetReadByGetData();
  ASSERT_EQ(longText.Bind(m_stmt, 2), SQL_SUCCESS);
  ASSERT_EQ(number.Bind(m_stmt, 3), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(m_stmt), SQL_SUCCESS);
  EXPECT_EQ(longText.AfterFetch(m_stmt, 2), SQL_SUCCESS);
  EXPECT_EQ(number.AfterFetch(m_stmt, 3), SQL_SUCCESS);
  EXPECT_STREQ(longText.Data(), "e.mjpg");
  EXPECT_EQ(number.Integer(), 1234);
  // Past the last row: a failed read gives NULL, not the previous value.
  EXPECT_EQ(SQLFetch(m_stmt), SQL_NO_DATA);
  EXPECT_NE(number.AfterFetch(m_stmt, 3), SQL_SUCCESS);
  EXPECT_TRUE(number.IsNull());
  EXPECT_EQ(number.Integer(), 0);
}

}  // namespace
}  // namespace dbtest
