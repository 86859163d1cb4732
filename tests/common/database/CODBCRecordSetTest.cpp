// Record sets and the field getters against the real driver manager and the stand-in: each
// column type the recorder's statements return read through every getter, NULLs, names
// without case, statements without columns, and values longer than their declared size.
#include <string>

#include "DatabaseTestSupport.h"
#include "common/database/CODBCRecordSet.h"
#include "common/database/FieldGetters.h"

namespace dbtest {
namespace {

// Fixture that adds an open ORVEX-DVR connection and a footage query with a fixed column order.
class RecordSetTest : public DatabaseTest {
 protected:
  // The base SetUp runs first so that its preparation is finished before the connection is opened.
  void SetUp() override {
    DatabaseTest::SetUp();
    m_dvr = Open("ORVEX-DVR");
  }

  // Execute formats the statement printf-style, with camera in place of %d. The columns come out
  // as directory, filename, number of images, start, end and record mode, and the index-based
  // checks rely on that order: 1 is footage_filename and 5 is record_mode. record_mode packs three
  // flags as constant + 2 × motion + 4 × alarm.
  std::shared_ptr<CODBCRecordSet> Footage(int camera) {
    return m_dvr->Execute(
        -1,
        "SELECT d.directory AS footage_directory, e.footage_filename AS footage_filename, e.footage_number_images AS "
        "footage_number_images, e.start_time as start_time, e.end_time as end_time, (record_constant + record_motion "
        "* 2 + record_alarm * 4) as record_mode FROM [Orvex-DVR].[dbo].[events] e, [Orvex-DVR].[dbo].[directory] d "
        "WHERE e.camera_number=%d   AND (e.end_time >= '2024-05-06 00:00:00' AND e.start_time <='2024-05-06 "
        "23:59:59')  AND (e.directory_id = d.idx) ORDER BY e.start_time, e.idx",
        camera);
  }

  std::unique_ptr<CDatabase> m_dvr;
};

// Formats to whole seconds, so a stored .250 fraction is absent from the compared text.
std::string Text(const CDateTime& d) { return static_cast<const char*>(d.Format("%Y-%m-%d %H:%M:%S")); }

TEST_F(RecordSetTest, EachColumnTypeThroughEveryGetter) {
  // 4294967301 is 2^32 + 5, so it needs 64 bits. Its low 32 bits are 5, which the int form of
  // GetRSField returns below.
  Seed({"footage", "4", "/rec/2/", "e.mjpg", "4294967301", "2024-05-06 10:00:00.250", "2024-05-06 10:10:00", "6"});
  std::shared_ptr<CODBCRecordSet> rs = Footage(4);
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  ASSERT_EQ(rs->GetFieldsCount(), 6);

  struct Case {
    const char* column;
    const char* text;  // GetFieldString
    long integer;      // GetFieldLong, GetFieldInt64
    long type;         // GetFieldType
    int isNull;        // IsFieldNULL
    const char* date;  // GetFieldDateTime
  };
  // Numeric columns come back as adBigInt with empty text and the 1900-01-01 date. Datetime
  // columns come back as adVarChar text with milliseconds written out (.000 for the end time) and
  // still parse as dates. Mixed-case names such as End_Time match. An unknown column reads as type
  // -1 and NULL.
  const Case cases[] = {
      {"footage_directory", "/rec/2/", 0, adVarChar, 0, nullptr},                // nvarchar(260)
      {"footage_number_images", "", 4294967301L, adBigInt, 0, "1900-01-01 00:00:00"},  // int
      {"start_time", "2024-05-06 10:00:00.250", 0, adVarChar, 0, "2024-05-06 10:00:00"},  // datetime
      {"End_Time", "2024-05-06 10:10:00.000", 0, adVarChar, 0, "2024-05-06 10:10:00"},
      {"RECORD_MODE", "", 6, adBigInt, 0, "1900-01-01 00:00:00"},
      {"no_such_column", "", 0, -1, 1, "1900-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_STREQ(GetFieldString(c.column, rs), c.text);
    EXPECT_EQ(GetFieldLong(c.column, rs), c.integer);
    EXPECT_EQ(GetFieldInt64(c.column, rs, 77), c.integer);  // the default is for an empty pointer only
    EXPECT_EQ(GetFieldBool(c.column, rs), c.integer != 0);
    EXPECT_EQ(GetFieldDouble(c.column, rs), 0.0);  // no column is a double
    EXPECT_EQ(GetFieldMoney(c.column, rs), 0.0);
    EXPECT_STREQ(GetFieldBinary(c.column, rs), "");  // nor binary
    EXPECT_EQ(GetFieldType(c.column, rs), c.type);
    EXPECT_EQ(IsFieldNULL(c.column, rs), c.isNull);
    // No date is expected from the directory text, so that case is not checked.
    if (c.date) {
      EXPECT_EQ(Text(GetFieldDateTime(c.column, rs)), c.date);
    }
  }
  // The int form takes the low 32 bits; the forms of another type deliver 0 and report it.
  int low = -1;
  // Returns 1 for a supported conversion; the 64-bit value is narrowed to its low 32 bits, which
  // gives 5.
  EXPECT_EQ(CODBCRecordSet::GetRSField(rs, "footage_number_images", low), 1);
  EXPECT_EQ(low, 5);
  double d = -1;
  // The double form does not apply to an integer column: it returns 0 and overwrites the value
  // with 0.0.
  EXPECT_EQ(CODBCRecordSet::GetRSField(rs, "footage_number_images", d), 0);
  EXPECT_EQ(d, 0.0);
  char* text = new char[4];
  // The text form fails on an integer column and frees the buffer it was given. The caller must
  // not free that buffer again.
  EXPECT_EQ(CODBCRecordSet::GetRSField(rs, "record_mode", text), 0);
  EXPECT_EQ(text, nullptr);  // the previous buffer was freed
  // By index.
  EXPECT_STREQ(GetFieldString(1L, rs), "e.mjpg");
  EXPECT_STREQ(GetFieldName(5L, rs), "record_mode");
  // Indexes run from 0 to 5; 6 is past the last column and gives an empty name.
  EXPECT_STREQ(GetFieldName(6L, rs), "");
  EXPECT_EQ(GetFieldLong(5L, rs), 6);
  EXPECT_EQ(GetFieldBool(5L, rs), 1);
  EXPECT_EQ(IsFieldNULL(2L, rs), 0);
  // A negative index reads as NULL.
  EXPECT_EQ(IsFieldNULL(-1L, rs), 1);
  // Read by index as a double, the integer column still yields 0.0.
  EXPECT_EQ(rs->GetFieldDouble(2), 0.0);
  // Positioned on the only row; then at the end.
  EXPECT_EQ(rs->MoveNext(), 0);
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 0);
  EXPECT_STREQ(GetFieldString("footage_directory", rs), "");
}

// Every getter accepts an empty pointer and returns its fallback: empty text, 0, -1 for the type
// and the column index, 1 for NULL and the 1900-01-01 date. GetFieldInt64 returns the caller's
// default of 77.
TEST_F(RecordSetTest, EmptyPointerGivesEveryDefault) {
  std::shared_ptr<CODBCRecordSet> none;
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(none), 0);
  EXPECT_EQ(CODBCRecordSet::GetODBCColumnIndex(none, "x"), -1);
  EXPECT_STREQ(GetFieldString("x", none), "");
  EXPECT_STREQ(GetFieldString(0L, none), "");
  EXPECT_STREQ(GetFieldName(0L, none), "");
  EXPECT_STREQ(GetFieldBinary("x", none), "");
  EXPECT_EQ(GetFieldLong("x", none), 0);
  EXPECT_EQ(GetFieldLong(0L, none), 0);
  EXPECT_EQ(GetFieldInt64("x", none, 77), 77);
  EXPECT_EQ(GetFieldDouble("x", none), 0.0);
  EXPECT_EQ(GetFieldFloat("x", none), 0.0f);
  EXPECT_EQ(GetFieldBool("x", none), 0);
  EXPECT_EQ(GetFieldType("x", none), -1);
  EXPECT_EQ(IsFieldNULL("x", none), 1);
  EXPECT_EQ(IsFieldNULL(0L, none), 1);
  EXPECT_EQ(Text(GetFieldDateTime("x", none)), "1900-01-01 00:00:00");
}

TEST_F(RecordSetTest, NullsReadAsAbsentAndNeverAsThePreviousRow) {
  // Two rows: a permission, then a group without any (NULL).
  Seed({"user", "mixed", "pw", "alpha", "60"});
  Seed({"user", "mixed", "pw", "beta"});
  std::shared_ptr<CODBCRecordSet> rs =
      m_dvr->Execute("exec [Orvex-DVR].[dbo].[sp_validate_logon] N'mixed', N'pw', N'', N'', N''");
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_STREQ(GetFieldString("groupname", rs), "alpha");
  EXPECT_EQ(GetFieldLong("permission_id", rs), 60);
  EXPECT_EQ(IsFieldNULL("permission_id", rs), 0);
  ASSERT_EQ(rs->MoveNext(), 1);
  EXPECT_STREQ(GetFieldString("groupname", rs), "beta");
  EXPECT_EQ(IsFieldNULL("permission_id", rs), 1);
  // A NULL reads as 0, not as the 60 left from the first row. GetFieldInt64 also gives 0 rather
  // than its 77 default, because the pointer is not empty.
  EXPECT_EQ(GetFieldLong("permission_id", rs), 0);
  EXPECT_EQ(GetFieldInt64("permission_id", rs, 77), 0);
  long value = -1;
  // The long form reports failure on NULL and still clears the value to 0.
  EXPECT_EQ(CODBCRecordSet::GetRSField(rs, "permission_id", value), 0);
  EXPECT_EQ(value, 0);
  int isNull = 0;
  // GetRSFieldNull returns 1 when the column exists and writes the NULL flag; for a missing column
  // it returns 0.
  EXPECT_EQ(CODBCRecordSet::GetRSFieldNull(rs, "permission_id", isNull), 1);
  EXPECT_EQ(isNull, 1);
  EXPECT_EQ(CODBCRecordSet::GetRSFieldNull(rs, "missing", isNull), 0);
  EXPECT_EQ(isNull, 1);

  // A NULL text (a user without a group) and a NULL aggregate.
  Seed({"user", "carol", "pw", ""});
  // With the empty group seeded above, groupname comes back NULL while username is still filled.
  rs = m_dvr->Execute("exec [Orvex-DVR].[dbo].[sp_validate_logon] N'carol', N'pw', N'', N'', N''");
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  char* text = nullptr;
  // The text form returns 0 on NULL and leaves the pointer null.
  EXPECT_EQ(CODBCRecordSet::GetRSField(rs, "groupname", text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(IsFieldNULL("groupname", rs), 1);
  EXPECT_STREQ(GetFieldString("username", rs), "carol");
  // The MAX aggregate comes back NULL, as it does over no rows, and reads as 0.
  rs = m_dvr->Execute("SELECT MAX(idx) AS max_idx FROM [ORVEX-DVR].dbo.audit");
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_EQ(IsFieldNULL("max_idx", rs), 1);
  EXPECT_EQ(GetFieldLong("max_idx", rs), 0);
}

TEST_F(RecordSetTest, ColumnNamesMatchWithoutCase) {
  Seed({"footage", "1", "/rec/", "a.mjpg", "10", "2024-05-06 10:00:00", "2024-05-06 10:10:00", "1"});
  std::shared_ptr<CODBCRecordSet> rs = Footage(1);
  // Lookup ignores case: all three spellings give index 1. It does not ignore a trailing space,
  // which gives -1, as does a null name.
  for (const char* name : {"footage_filename", "Footage_FileName", "FOOTAGE_FILENAME"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CODBCRecordSet::GetODBCColumnIndex(rs, name), 1);
    EXPECT_STREQ(GetFieldString(name, rs), "a.mjpg");
  }
  EXPECT_EQ(CODBCRecordSet::GetODBCColumnIndex(rs, "footage_filename "), -1);
  EXPECT_EQ(CODBCRecordSet::GetODBCColumnIndex(rs, nullptr), -1);
}

TEST_F(RecordSetTest, StatementWithoutColumnsIsOpenUntilClosed) {
  auto settings = Open("ORVEX-SETTINGS");
  std::shared_ptr<CODBCRecordSet> rs =
      settings->Execute("dbo.sp_set_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName', 'string:Door'");
  ASSERT_TRUE(rs);
  // The procedure returns no columns, yet Execute gives a record set in state 1. It counts as open
  // until Close sets state 0. Reads at index 0 return defaults because there is no column 0.
  EXPECT_EQ(rs->GetFieldsCount(), 0);
  EXPECT_EQ(rs->GetState(), 1);
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  EXPECT_EQ(GetFieldLong(0L, rs), 0);
  EXPECT_STREQ(GetFieldName(0L, rs), "");
  EXPECT_EQ(IsFieldNULL(0L, rs), 1);
  rs->Close();
  EXPECT_EQ(rs->GetState(), 0);
  EXPECT_EQ(CODBCRecordSet::IsRSOpen(rs), 0);
  // The value was stored.
  rs = settings->Execute("dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\Channel1\\', 'CameraName', 'string:'");
  EXPECT_STREQ(GetFieldString("key_value", rs), "string:Door");
}

TEST_F(RecordSetTest, RowsAreReadInOrderToTheEnd) {
  // The start minute is taken from the file's first letter, giving 10:00, 10:01 and 10:02 for a, b
  // and c, so ORDER BY start_time returns them in that order.
  for (const char* file : {"a.mjpg", "b.mjpg", "c.mjpg"})
    Seed({"footage", "2", "/rec/", file, "1", std::string("2024-05-06 10:0") + char('0' + file[0] - 'a') + ":00",
          "2024-05-06 11:00:00", "1"});
  std::shared_ptr<CODBCRecordSet> rs = Footage(2);
  std::string files;
  // The loop ends once MoveNext has passed the last row and IsRSOpen turns 0.
  for (; CODBCRecordSet::IsRSOpen(rs); rs->MoveNext()) files += static_cast<const char*>(GetFieldString("footage_filename", rs));
  EXPECT_EQ(files, "a.mjpgb.mjpgc.mjpg");
  EXPECT_EQ(rs->MoveNext(), 0);  // and stays there
  // The column count stays at 6 after the end is reached.
  EXPECT_EQ(rs->GetFields()->m_nCount, 6);
}

// Values longer than a column's declared size, or than the largest bound buffer, arrive
// whole: the settings value column is nvarchar(4000) (read in pieces), the user name
// nvarchar(50) (bound; a longer value is read again).
TEST_F(RecordSetTest, LongValuesArriveWhole) {
  std::string big = "string:";
  // Appends numbers and commas until the text passes 30000 bytes, far beyond nvarchar(4000).
  for (int i = 0; big.size() < 30000; ++i) big += std::to_string(i) + ",";
  SetSetting("Orvex DVR\\", "Big", big);
  // Each pass adds two characters in 5 bytes, so 6000 characters in 15000 bytes also exceed the
  // column.
  std::string wide = "string:";
  for (int i = 0; i < 3000; ++i) wide += "\xC3\xA9\xE2\x82\xAC";  // é and € : 2 and 3 bytes
  SetSetting("Orvex DVR\\", "Wide", wide);
  auto settings = Open("ORVEX-SETTINGS");
  std::shared_ptr<CODBCRecordSet> rs =
      settings->Execute("dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\', 'Big', 'string:'");
  // Compared as std::string so that the whole length is checked.
  EXPECT_EQ(std::string(GetFieldString("key_value", rs)), big);
  rs = settings->Execute("dbo.sp_get_registry_key 'Local Machine', 'Orvex DVR\\', 'Wide', 'string:'");
  EXPECT_EQ(std::string(GetFieldString("key_value", rs)), wide);

  const std::string longName(200, 'n');  // more bytes than nvarchar(50) is given
  Seed({"user", longName, "pw", "g\xC3\xA9n\xC3\xA9ral", "61"});
  rs = m_dvr->Execute(("exec [Orvex-DVR].[dbo].[sp_validate_logon] N'" + longName + "', N'pw', N'', N'', N''").c_str());
  ASSERT_EQ(CODBCRecordSet::IsRSOpen(rs), 1);
  // All 200 characters must come back, not a name cut at the bound size.
  EXPECT_EQ(std::string(GetFieldString("username", rs)), longName);
  EXPECT_STREQ(GetFieldString("groupname", rs), "g\xC3\xA9n\xC3\xA9ral");
  EXPECT_EQ(GetFieldLong("permission_id", rs), 61);
}

}  // namespace
}  // namespace dbtest
