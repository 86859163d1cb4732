/*
 * Checks the record text format through its reader and writer. Records end with 0x05, fields
 * inside a record are split by 0x04, and the first record names the columns. Reader cases cover
 * short and sparse records, an unterminated tail, case-insensitive names, the encrypted form,
 * bounded and typed field reads, a cap on table cells, and edits that rebuild the text. Writer
 * cases cover rows, command numbers and delimiters inside values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "TestKit.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"

namespace {

// One value of a parsed message: value record (0-based), field name, expected value
// (null: the field must be missing).
using Field = std::tuple<long, const char*, const char*>;

// Holds one parse case: the text, the expected counts of value records and columns, and the fields
// to look up.
struct ParseCase {
  const char* name;
  std::string text;
  long records;
  long columns;
  std::vector<Field> fields;
};

// Builds a string up to the first NUL, which these texts never contain.
std::string Text(const char* bytes) { return std::string(bytes); }

}  // namespace

TEST(RecordMessage, ParsesTheTextsOfTheFormat) {
  // Only the first record defines names. In "A,B / x" field B is present and empty, while Camera,
  // which is not named, is missing. A last record with no closing 0x05 still counts.
  const std::vector<ParseCase> cases = {
      {"example bytes", Text("Command\x04" "Channel\x05" "CloseChannelFile\x04" "3\x05"), 1, 2,
       {{0, "Command", "CloseChannelFile"}, {0, "Channel", "3"}, {0, "Camera", nullptr}}},
      {"names only", Text("Command\x04" "Channel\x05"), 0, 2, {{0, "Command", nullptr}}},
      {"short record reads the rest as empty", Text("A\x04" "B\x05" "x\x05"), 1, 2, {{0, "A", "x"}, {0, "B", ""}}},
      {"names without regard to case", Text("Command\x05" "Hello\x05"), 1, 1,
       {{0, "command", "Hello"}, {0, "COMMAND", "Hello"}}},
      {"unterminated tail", Text("A\x04" "B\x05" "1\x04" "2\x05" "3\x04" "4"), 2, 2,
       {{0, "A", "1"}, {0, "B", "2"}, {1, "A", "3"}, {1, "B", "4"}}},
      {"empty leading fields", Text("A\x04" "B\x04" "C\x05" "\x04\x04" "z\x05"), 1, 3,
       {{0, "A", ""}, {0, "B", ""}, {0, "C", "z"}}},
      {"sparse rows", Text("X\x04" "Y\x05" "1\x04" "2\x05" "3\x05"), 2, 2,
       {{0, "X", "1"}, {0, "Y", "2"}, {1, "X", "3"}, {1, "Y", ""}}},
      {"empty text", "", 0, 0, {{0, "Command", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFastParser parser;
    // SetData and then EndData must both run before any lookup.
    parser.SetData(c.text.c_str());
    ASSERT_TRUE(parser.EndData());
    EXPECT_EQ(parser.GetRecordCount(), c.records);
    EXPECT_EQ(parser.GetColumnCount(), c.columns);
    for (const auto& [record, name, value] : c.fields) {
      parser.SetCurrentRecord(record);
      CString got;
      // GetField returns whether the name exists, and a missing field leaves the string empty.
      EXPECT_EQ(parser.GetField(name, got), value != nullptr) << name;
      EXPECT_STREQ(got, value ? value : "") << name;
    }
    parser.MoveFirst();
    EXPECT_EQ(bool(parser.IsEOF()), c.records == 0);
    parser.MoveLast();
    // MoveNext past the last record lands on end-of-data, even when there are no records.
    parser.MoveNext();
    EXPECT_TRUE(parser.IsEOF());
    EXPECT_EQ(std::string(parser.GetData()), c.text);  // delimiters restored
  }
}

TEST(RecordMessage, WriterLaysOutRecordsAndRows) {
  CFastRequest request;
  // Command 112 is CloseChannelFile, written as the first column.
  ASSERT_TRUE(request.ServerCommand(112));
  request.AddParam("Channel", 3L);
  EXPECT_EQ(std::string(request.Data()), Text("Command\x04" "Channel\x05" "CloseChannelFile\x04" "3\x05"));

  CFastRequest perColumn;  // naming a field again starts a row for it
  perColumn.AddParam("X", 1L);
  perColumn.AddParam("Y", 2L);
  perColumn.AddParam("X", 3L);
  // The second X starts record 2, which holds only X, so Y is absent there rather than empty.
  EXPECT_EQ(std::string(perColumn.Data()), Text("X\x04" "Y\x05" "1\x04" "2\x05" "3\x05"));

  CFastRequest rows;  // explicit rows; an earlier empty column is an empty field
  rows.NewRow();
  rows.AddParam("A", "a1");
  rows.NewRow();
  rows.AddParam("B", "b2");
  rows.NewRow();
  rows.AddParam("C", "");  // an empty value is a value: the record reaches its column
  rows.NewRow();  // no value: no record
  // A row writes fields only up to its last value. Row 2 writes an empty A before b2, row 3 writes
  // two empties before the empty C, and row 4 writes nothing, though RowCount still counts it.
  EXPECT_EQ(std::string(rows.Data()), Text("A\x04" "B\x04" "C\x05" "a1\x05" "\x04" "b2\x05" "\x04\x04\x05"));
  EXPECT_EQ(rows.RowCount(), 4);
  // Selects the row holding a1, so b1 fills that row's second field.
  rows.CurrentRow(1);
  rows.AddParam("B", "b1");
  EXPECT_EQ(std::string(rows.Data()),
            Text("A\x04" "B\x04" "C\x05" "a1\x04" "b1\x05" "\x04" "b2\x05" "\x04\x04\x05"));

  CFastRequest separators;  // no escaping: the delimiters inside a value become spaces
  separators.AddParam("Na\x05me", "a\x04" "b\x05" "c");
  // The value a, 0x04, b, 0x05, c comes out as "a b c".
  EXPECT_EQ(std::string(separators.Data()), Text("Na\x05me\x05" "a b c\x05"));
}

TEST(RecordMessage, CommandNumbersOutsideTheTableAreRefused) {
  EXPECT_STREQ(CFastRequest::CommandString(103), "CompressedRequest");
  EXPECT_STREQ(CFastRequest::CommandString(180), "InvalidRequest");
  // 180 is the last command in the table, and 181 and -1 give an empty string.
  EXPECT_STREQ(CFastRequest::CommandString(181), "");
  EXPECT_STREQ(CFastRequest::CommandString(-1), "");
  EXPECT_EQ(CFastRequest::CommandEnum("GetInfoforZRMonitor"), 22);
  EXPECT_EQ(CFastRequest::CommandEnum("getinfoforzrmonitor"), 0);  // exact spelling only

  CFastRequest request;
  request.AddParam("Stale", "1");
  // A refused number clears the request, which drops the Stale field and writes no Command.
  EXPECT_FALSE(request.ServerCommand(181));
  EXPECT_FALSE(request.ServerCommand(-5));
  EXPECT_EQ(std::string(request.Data()), Text("\x05"));  // cleared, no "Command"
  EXPECT_TRUE(request.ServerCommand(1));
  EXPECT_EQ(std::string(request.Data()), Text("Command\x05" "CheckServer\x05"));
}

TEST(RecordMessage, EncryptedFormReadsLikeThePlainText) {
  CFastRequest request;
  request.ServerCommand(73);
  request.AddParam("Relay", 2L);
  request.AddParam("State", "on");
  request.EncryptData(1);
  std::string encrypted = request.Data();
  // The encrypted text begins with a fixed seven-character marker and holds no record ends.
  ASSERT_EQ(encrypted.compare(0, 7, "QRTB640"), 0);
  EXPECT_EQ(encrypted.find('\x05'), std::string::npos);

  CFastParser parser;
  parser.SetData(encrypted.c_str());
  ASSERT_TRUE(parser.EndData());
  // The parser deciphers the text before splitting it, so lookups see the plain records.
  EXPECT_TRUE(parser.WasEncrypted());
  ASSERT_EQ(parser.GetRecordCount(), 1);
  CString value;
  EXPECT_TRUE(parser.GetField("Command", value));
  EXPECT_STREQ(value, "SetRelay");
  // Field names match without regard to case.
  EXPECT_EQ(parser.GetLongField("relay", -1), 2);
  EXPECT_STREQ(parser.GetFieldPointer("State"), "on");

  CString again;
  // Encrypts the plain text again, and parsing that must give the same plain data.
  parser.GetEncryptedData(again);
  CFastParser second;
  second.SetData(again);
  ASSERT_TRUE(second.EndData());
  EXPECT_TRUE(second.WasEncrypted());
  EXPECT_STREQ(second.GetData(), parser.GetData());
}

TEST(RecordMessage, FieldReadsAreBoundedAndTyped) {
  CFastParser parser;
  parser.SetData("Name\x04" "Count\x04" "Big\x04" "On\x04" "Ratio\x05" "abcdef\x04" "12345678901234\x04"
                 "-9000000000\x04" "TRUE\x04" "2.5\x05");
  ASSERT_TRUE(parser.EndData());

  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  // Returns the size needed including the terminator, 7 for "abcdef", and writes at most size-1
  // characters plus a NUL.
  EXPECT_EQ(parser.GetField("Name", buffer, 4), 7);  // the size it needs
  EXPECT_STREQ(buffer, "abc");                        // cut, and terminated
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_EQ(parser.GetField("Name", nullptr, 0), 7);
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(parser.GetField("Missing", buffer, sizeof buffer), 0);
  // A missing field zeroes the whole buffer.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));

  // Only 12 characters are read, so "12345678901234" gives 123456789012.
  EXPECT_EQ(parser.GetLongField("Count", 0), 123456789012L);  // its first 12 characters
  EXPECT_EQ(parser.GetLongField("Missing", 7), 7);
  EXPECT_EQ(parser.GetInt64Field("Big", 0), -9000000000LL);
  EXPECT_TRUE(parser.GetBoolField("On", FALSE));
  EXPECT_DOUBLE_EQ(parser.GetDoubleField("Ratio", 0), 2.5);
  // Returns a BSTR copy, which the caller frees with SysFreeString.
  BSTR copy = parser.GetField("Name");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abcdef");
  SysFreeString(copy);

  parser.MoveNext();  // at the end every field is missing
  EXPECT_EQ(parser.GetLongField("Count", 9), 9);
}

TEST(RecordMessage, TheTableNeverOutgrowsTheText) {
  // 5001 columns in the names record and 5000 empty records: 25 million cells as a full
  // table, from 10 KB of text. Only the fields the text holds are kept.
  std::string wide = std::string(5000, '\x04') + "last";
  wide += std::string(5001, '\x05');
  {
    CFastParser parser;
    parser.SetData(wide.c_str());
    ASSERT_TRUE(parser.EndData());
    EXPECT_EQ(parser.GetColumnCount(), 5001);
    EXPECT_EQ(parser.GetRecordCount(), 5000);
    parser.MoveLast();
    // The first column's name is empty, so "" finds it, and both lookups read empty in an empty
    // record.
    EXPECT_EQ(parser.GetFieldPointer(""), std::string(""));
    EXPECT_EQ(parser.GetFieldPointer("last"), std::string(""));
    EXPECT_STREQ(parser.GetData(), wide.c_str());
  }

  // More fields than the limit: refused, not allocated.
  const std::string many(size_t(CFastParser::MAX_TABLE_CELLS), '\x04');
  testkit::JournalCapture journal;
  CFastParser parser;
  parser.SetData(many.c_str());
  // EndData refuses the text, leaving no records and the parser at EOF.
  EXPECT_FALSE(parser.EndData());
  EXPECT_EQ(parser.GetRecordCount(), 0);
  EXPECT_TRUE(parser.IsEOF());
}

TEST(RecordMessage, OfferedEditsKeepTheTextConsistent) {
  CFastParser parser;
  // The records are "a,1", "b" with only K, and "c,3".
  parser.SetData("K\x04" "V\x05" "a\x04" "1\x05" "b\x05" "c\x04" "3\x05");
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ(parser.GetLength(-1, -1), 10);
  EXPECT_EQ(parser.GetLength(1, 1), 2);

  // b is found in record 1, which becomes current.
  ASSERT_TRUE(parser.FindRecord("k", "b", TRUE, FALSE));
  EXPECT_EQ(parser.GetCurrentRecord(), 1);
  EXPECT_TRUE(parser.SetField("V", "two"));  // a cell the record did not have
  // A longer value is accepted, and the text is rebuilt around it.
  EXPECT_TRUE(parser.SetField("K", "bb"));
  EXPECT_STREQ(parser.GetFieldPointer("V"), "two");
  EXPECT_EQ(std::string(parser.GetData()), Text("K\x04" "V\x05" "a\x04" "1\x05" "bb\x04" "two\x05" "c\x04" "3\x05"));
  EXPECT_FALSE(parser.FindRecord("K", "zz", TRUE, FALSE));
  // A failed search leaves the current record where it was.
  EXPECT_EQ(parser.GetCurrentRecord(), 1);

  // Returns a copy of record 2 with its delimiters, which the caller frees.
  char* row = parser.GetRowData(2);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row), Text("c\x04" "3\x05"));
  free(row);

  // Removes records 0 and 1, leaving only c.
  EXPECT_TRUE(parser.Excise(0, 1));
  EXPECT_EQ(parser.GetRecordCount(), 1);
  EXPECT_EQ(std::string(parser.GetData()), Text("K\x04" "V\x05" "c\x04" "3\x05"));

  // ReopenData lets AppendData add text after the existing records, and EndData parses the whole
  // text again.
  parser.ReopenData();
  parser.AppendData("d\x05");
  ASSERT_TRUE(parser.EndData());
  EXPECT_EQ(parser.GetRecordCount(), 2);
  parser.SetCurrentRecord(1);
  EXPECT_STREQ(parser.GetFieldPointer("K"), "d");

  parser.SetCurrentRecord(0);  // a shorter value keeps the old length, padded with spaces
  // "c\x05" is two characters long, so the later "x" is padded to "x ".
  EXPECT_TRUE(parser.SetField("K", "c\x05"));
  EXPECT_TRUE(parser.SetField("K", "x"));
  EXPECT_EQ(std::string(parser.GetData()), Text("K\x04" "V\x05" "x \x04" "3\x05" "d\x05"));
}
