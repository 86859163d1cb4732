// The POS search by SQL: the statement written from the criteria, refused criteria, paging and
// truncation of the rows, and the service chosen by the main application's version.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tinyxml.h>

#include "LocalServicesSim.h"
#include "RequestText.h"
#include "ServerProcess.h"
#include "recorder/wire/CFastParser.h"
#include "recorder/wire/CFastRequest.h"
#include "server/pos/CInternalHelper.h"
#include "server/pos/CQposSearchCommand.h"
#include "server/pos/CQposSearchRequestHandler.h"
#include "server/pos/POSSearchSql.h"

using POS::CQposSearchCriteria;

namespace {

// Statement prefix shared by the expected texts that have a WHERE clause. TOP is one above the row
// limit: 50000 by default, and numRecords = 10 gives TOP 11 below. A reply with one row too many
// therefore shows the handler that rows were cut.
const std::string kSelect = "SELECT TOP 50001 * FROM [Orvex-POS].[dbo].[POSData] WHERE ";
// Default order, newest first; newestFirst = false switches both keys to ASC.
const std::string kOrder = " ORDER BY server_time DESC, idx DESC";
// Time clause written for Hour(). Its trailing space is where "AND (" joins a further clause, so
// the expected texts append it directly.
const std::string kHour = "Server_Time >= '2024-05-06 11:00:00' AND Server_Time <= '2024-05-06 12:00:00' ";

// One fixed hour, so the dates in the expected statements never depend on the clock.
CQposSearchCriteria Hour() {
  CQposSearchCriteria c;
  c.start = CDateTime(2024, 5, 6, 11, 0, 0, 0);
  c.end = CDateTime(2024, 5, 6, 12, 0, 0, 0);
  return c;
}

// _CreateSearchSql hands back the row limit through its out parameter; callers that need only the
// text pass no pointer. An empty result means the criteria were refused.
std::string Sql(const CQposSearchCriteria& c, long* limitOut = nullptr) {
  long limit = 0;
  std::string sql = POS::_CreateSearchSql(c, limit).GetString();
  if (limitOut) *limitOut = limit;
  return sql;
}

// A reply of n rows with idx 1..n and server_time "t<idx>"; extra columns per row by callback.
std::string Rows(int n, const std::string& extraName = "", int extraRow = 0, const std::string& extraValue = "") {
  // The header row comes first; fields end with \x04 and rows with \x05, and the fourth column is
  // named by extraName (an empty name when none is given). Example: Rows(2) gives idx 1 and 2,
  // server_time t1 and t2, and receipt R1 and R2.
  std::string text = "idx\x04server_time\x04receipt_no\x04" + extraName + "\x05";
  for (int i = 1; i <= n; ++i) {
    std::string idx = std::to_string(i);
    // When extraName is "idx", the chosen row's idx field is replaced by extraValue as well, so
    // Rows(4, "idx", 3, "") leaves row 3 with an empty idx.
    text += (i == extraRow && extraName == "idx" ? extraValue : idx) + "\x04t" + idx + "\x04R" + idx + "\x04" +
            (i == extraRow ? extraValue : "") + "\x05";
  }
  return text;
}

// "POSs" with its attributes and the idx of its rows: `attr=value ... | idx idx ...`.
std::string Page(const CQposSearchCriteria& c, long limit, const std::string& replyText) {
  // The whole reply is set, and EndData marks it complete, before FillPOSs reads it. The result
  // flattens the element, e.g. three rows give "TotalRecords=3 | 1 2 3".
  CFastParser reply;
  reply.SetData(replyText.c_str());
  reply.EndData();
  TiXmlElement poss("POSs");
  POS::CQposSearchRequestHandler::FillPOSs(c, limit, reply, &poss);
  std::string out;
  for (const TiXmlAttribute* a = poss.FirstAttribute(); a; a = a->Next())
    out += std::string(a->Name()) + "=" + a->Value() + " ";
  out += "|";
  for (const TiXmlElement* e = poss.FirstChildElement("POS"); e; e = e->NextSiblingElement("POS"))
    out += std::string(" ") + e->Attribute("idx");
  return out;
}

}  // namespace

TEST(POSSearchSql, StatementsFromCriteria) {
  struct Case {
    const char* name;
    CQposSearchCriteria criteria;
    std::string sql;
  };
  // Takes the criteria by value, so none and Hour() stay unchanged for every case that starts from
  // them.
  auto with = [](CQposSearchCriteria c, auto set) {
    set(c);
    return c;
  };
  const CQposSearchCriteria none;
  // Clauses from different fields are joined with OR, as register and terminal show. With andOr
  // "and", the comma-split pieces of one field are joined with AND, and a repeated piece appears
  // once. A doubled quote keeps the text inside its N'...' literal. A round bracket excludes its
  // bound, a square one includes it, and an INFINITE bound adds no condition. A record count
  // beyond the int range is clamped to 2147483647. Doubled spaces in the expected texts are part
  // of the exact output.
  Case cases[] = {
      {"nothing", none, "SELECT TOP 50001 * FROM [Orvex-POS].[dbo].[POSData]" + kOrder},
      {"time only", Hour(), "SELECT TOP 50001 * FROM [Orvex-POS].[dbo].[POSData] WHERE Server_Time >= "
                            "'2024-05-06 11:00:00' AND Server_Time <= '2024-05-06 12:00:00'" + kOrder},
      {"item in the last hour", with(Hour(), [](auto& c) { c.item = "coke"; }),
       kSelect + kHour + "AND (Item  LIKE N'%coke%' )" + kOrder},
      {"and, repeated pieces once", with(none, [](auto& c) { c.andOr = "and"; c.cashier = "a,b,a"; }),
       kSelect + " (Cashier LIKE N'%a%' AND Cashier LIKE N'%b%' )" + kOrder},
      {"quote doubled", with(none, [](auto& c) { c.cashier = "O'Neil"; }),
       kSelect + " (Cashier LIKE N'%O''Neil%' )" + kOrder},
      {"quote cannot close the text", with(none, [](auto& c) { c.action = "x' OR '1'='1"; }),
       kSelect + " (Value_Char LIKE N'%x'' OR ''1''=''1%' )" + kOrder},
      {"index range", with(none, [](auto& c) { c.idxRange = "(100, 200]"; }),
       kSelect + " (Idx > 100 AND Idx <= 200 )" + kOrder},
      {"value range", with(none, [](auto& c) { c.valueRange = "[1.5, 10)"; }),
       kSelect + " (Value_Num >= 1.500000 AND Value_Num < 10.000000 )" + kOrder},
      {"open lower bound", with(none, [](auto& c) { c.quantityRange = "(INFINITE,5]"; }),
       kSelect + " (Quantity <= 5.000000 )" + kOrder},
      {"malformed ranges", with(none, [](auto& c) { c.idxRange = "[,5]"; c.valueRange = "5"; c.quantityRange = "(inf,nan)"; }),
       kSelect + " (Quantity > 0.000000 AND Quantity < 0.000000 )" + kOrder},
      {"register and terminal", with(none, [](auto& c) { c.registerNo = "12"; c.terminalNo = "3"; }),
       kSelect + " (Register_Num = 12 OR terminal_num = 3 )" + kOrder},
      {"receipt and action", with(none, [](auto& c) { c.receiptNo = "R1"; c.action = "VOID"; }),
       kSelect + " (Receipt_No LIKE N'%R1%' OR Value_Char LIKE N'%VOID%' )" + kOrder},
      {"case-sensitive item", with(none, [](auto& c) { c.item = "Coke"; c.itemCaseSensitive = true; }),
       kSelect + " (Item COLLATE Latin1_General_CS_AS  LIKE N'%Coke%' )" + kOrder},
      {"void then no sale", with(Hour(), [](auto& c) { c.registerNo = "7"; c.voidFollowedByNosale = true; }),
       kSelect + kHour + "AND (Register_Num = 7 OR receipt_no IN (SELECT receipt_no FROM "
                         "fn_nosale_after_void('2024-05-06 11:00:00', '2024-05-06 12:00:00', 7, 0) GROUP BY receipt_no) )" +
           kOrder},
      {"whole dollars, oldest first", with(none, [](auto& c) { c.wholeDollarValue = true; c.newestFirst = false; }),
       kSelect + " (value_num = FLOOR(value_num) )" + " ORDER BY server_time ASC, idx ASC"},
      {"ten records", with(none, [](auto& c) { c.numRecords = 10; }),
       "SELECT TOP 11 * FROM [Orvex-POS].[dbo].[POSData]" + kOrder},
      {"huge record count is clamped", with(none, [](auto& c) { c.numRecords = 9000000000000000000LL; }),
       "SELECT TOP 2147483647 * FROM [Orvex-POS].[dbo].[POSData]" + kOrder},
  };
  // Exact text comparison; the case name is printed on a mismatch.
  for (const Case& c : cases) EXPECT_EQ(Sql(c.criteria), c.sql) << c.name;
}

TEST(POSSearchSql, UnquotedNumbersMustBeDigits) {
  // A refusal must show in both paths: no request object from CreateSearchRequest, and an empty
  // statement.
  auto refused = [](auto set) {
    CQposSearchCriteria c;
    set(c);
    long limit = 0;
    // unique_ptr frees the request in the one case that is accepted.
    std::unique_ptr<CFastRequest> request(POS::CQposSearchCommand::CreateSearchRequest(c, limit));
    return request == nullptr && Sql(c).empty();
  };
  EXPECT_TRUE(refused([](auto& c) { c.registerNo = "1;DELETE/**/FROM/**/POSData--"; }));
  EXPECT_TRUE(refused([](auto& c) { c.registerNo = "1)OR(1=1"; }));
  // A minus sign is not a digit, so even a plain negative number is refused.
  EXPECT_TRUE(refused([](auto& c) { c.terminalNo = "-3"; }));
  EXPECT_TRUE(refused([](auto& c) { c.voidFollowedByNosale = true; }));  // no register for the function
  // Leading zeros pass, since "0012" is all digits.
  EXPECT_FALSE(refused([](auto& c) { c.registerNo = "0012"; c.terminalNo = "3"; }));

  // A refused search never reaches the service and answers an empty list.
  LocalServicesSim sim;
  // The simulator runs so that a request that did get through would be recorded and fail the last
  // check.
  ASSERT_TRUE(sim.Start());
  CQposSearchCriteria c;
  c.registerNo = "1;DROP";
  CString xml;
  // Returns false yet still fills xml: the version pair is written into root and POSs stays empty.
  EXPECT_FALSE(POS::CQposSearchRequestHandler::GetResponseXmlString(c, {"s", "o"}, sim.Port(), xml));
  EXPECT_STREQ(xml.GetString(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                                "<root serviceversion=\"s\" orvexversion=\"o\"><POSs /></root>");
  EXPECT_TRUE(sim.AllRequests().empty());
}

TEST(POSSearchSql, PagingAndTruncation) {
  CQposSearchCriteria c;
  // Page index 2 of size 20 is zero-based, so it skips 2 × 20 = 40 rows and covers rows 41 to 60.
  std::string rows41to60;
  for (int i = 41; i <= 60; ++i) rows41to60 += " " + std::to_string(i);
  // Builds criteria with only paging set; every other field keeps its default.
  auto paged = [](LONGLONG size, LONGLONG index) {
    CQposSearchCriteria p;
    p.pageSize = size;
    p.startPageIndex = index;
    return p;
  };
  // Over the limit, 11 rows against limit 10 list 10 rows. TotalRecords counts all 11, and
  // TruncatedTimestamp is the server_time of row 11, the first row left out. An empty idx stops
  // the walk at row 2, though TotalRecords is still 4. Paging attributes appear only when the page
  // holds rows: page 2 of 40 rows starts at row 41 and gives nothing, as do huge values. A start
  // page of -1 turns paging off.
  struct Case {
    const char* name;
    CQposSearchCriteria criteria;
    long limit;
    std::string reply;
    std::string expected;
  } cases[] = {
      {"all rows", c, 50000, Rows(3), "TotalRecords=3 | 1 2 3"},
      {"over the limit", c, 10, Rows(11), "TotalRecords=11 TruncatedRecords=10 TruncatedTimestamp=t11 | 1 2 3 4 5 6 7 8 9 10"},
      {"service truncated", c, 50000, Rows(3, "RecordsTruncatedTo", 3, "2"), "TotalRecords=3 | 1 2 3"},
      {"empty idx ends the list", c, 50000, Rows(4, "idx", 3, ""), "TotalRecords=4 | 1 2"},
      {"truncation noted where the walk stopped", c, 50000, Rows(4, "RecordsTruncatedTo", 3, "idx"),
       "TotalRecords=4 | 1 2 3 4"},
      {"third page of twenty", paged(20, 2), 50000, Rows(70),
       "TotalRecords=70 CurrentPageIndex=2 PageSize=20 |" + rows41to60},
      {"page past the end", paged(20, 2), 50000, Rows(40), "TotalRecords=40 |"},
      {"huge page values", paged(9000000000000000000LL, 9000000000000000000LL), 50000, Rows(5), "TotalRecords=5 |"},
      {"no paging without a start page", paged(2, -1), 50000, Rows(3), "TotalRecords=3 | 1 2 3"},
  };
  // Each case fills its own element, so no attribute carries over from one case to the next.
  for (const Case& k : cases) EXPECT_EQ(Page(k.criteria, k.limit, k.reply), k.expected) << k.name;
}

// The cashier's quote is doubled in the statement that is sent and comes back as &apos; in the
// XML; newestFirst = false shows as ASC order.
TEST(POSSearchSql, SearchRunsOnTheService) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  CQposSearchCriteria c;
  c.cashier = "O'Neil";
  c.newestFirst = false;
  CString xml;
  EXPECT_TRUE(POS::CQposSearchRequestHandler::GetResponseXmlString(c, {"s", "o"}, sim.Port(), xml));
  EXPECT_STREQ(xml.GetString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><root serviceversion=\"s\" orvexversion=\"o\">"
               "<POSs TotalRecords=\"2\"><POS idx=\"4\" register_time=\"2024-05-06 11:00:00\" server_time=\"2024-05-06 "
               "11:00:01\" item=\"Coke\" value_char=\"VOID\" value_num=\"1.5\" receipt_num=\"R101\" register_num=\"7\" "
               "cashier=\"O&apos;Neil\" quantity=\"1.0\" terminal_num=\"4\" /><POS idx=\"5\" register_time=\"2024-05-06 "
               "11:00:30\" server_time=\"2024-05-06 11:00:31\" item=\"\" value_char=\"NO SALE\" value_num=\"0.0\" "
               "receipt_num=\"R101\" register_num=\"7\" cashier=\"O&apos;Neil\" quantity=\"0.0\" terminal_num=\"4\" />"
               "</POSs></root>");
  // Exactly one QPOSCommon request with SubCommand RunSQL is sent, carrying the whole statement.
  auto sent = sim.Requests("QPOSCommon");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(LoggedFields(sent[0]),
            R"({"Command": "QPOSCommon", "SubCommand": "RunSQL", "SQL": "SELECT TOP 50001 * FROM [Orvex-POS].[dbo].)"
            R"([POSData] WHERE  (Cashier LIKE N'%O''Neil%' ) ORDER BY server_time ASC, idx ASC"})");
}

// Smart search starts at 7.0.327. A fourth part is ignored and a higher minor or major version
// passes; "7.0", an empty version or an unparseable one gives false.
TEST(POSSearchSql, ServiceByMainApplicationVersion) {
  struct Case {
    const char* version;
    bool smartSearch;
  } cases[] = {{"7.0.327", true},  {"7.0.326", false}, {"7.0.327.5", true}, {"7.1", true}, {"10.0.0", true},
               {"6.9.999", false}, {"7.0", false},     {"", false},         {"garbage", false}};
  for (const Case& c : cases) EXPECT_EQ(POS::CInternalHelper::IsSmartSearchVersion(c.version), c.smartSearch) << c.version;
}

// The port is kept after the first call, so a later call with version "1.0" still gets the port
// chosen for "7.2.0".
TEST(POSSearchSql, SmartSearchPortIsChosenOncePerProcess) {
  EXPECT_EQ(POS::CInternalHelper::GetQPOSSearchPort("7.2.0"), 22807u);
  EXPECT_EQ(POS::CInternalHelper::GetQPOSSearchPort("1.0"), 22807u);  // the first answer stands
}

// A version below 7.0.327 gets the other port.
TEST(POSSearchSql, DataPortBeforeSmartSearch) { EXPECT_EQ(POS::CInternalHelper::GetQPOSSearchPort("7.0.1"), 22801u); }

TEST(POSSearchSql, CriteriaFromTheRequest) {
  CHTTPRequest request(10000);
  // last=3600 is read as seconds before the end, which is 3600000 ms in the check below; %20 is
  // decoded to a space.
  ASSERT_TRUE(ReadRequestText(request, "GET /qpos-search?last=3600&andor=and&Item=Big%20Mac&ItemCaseSensitive=1&"
                                       "Cashier=O'Neil&RegisterNo=12&TerminalNo=3;&ValueRange=[1,%202]&NumRecords=10&"
                                       "NewestFirst=0&PageSize=20&StartPageIndex=2&WholeDollarValue=1 HTTP/1.0\r\n\r\n"));
  CQposSearchCriteria c = POS::CreatePosSearchCriteria(request);
  EXPECT_EQ(c.end.DifferenceInMillis(c.start, 0), 3600000);
  EXPECT_STREQ(c.andOr.GetString(), "and");
  EXPECT_STREQ(c.item.GetString(), "Big Mac");
  EXPECT_TRUE(c.itemCaseSensitive);
  EXPECT_STREQ(c.cashier.GetString(), "O'Neil");
  EXPECT_STREQ(c.registerNo.GetString(), "12");
  EXPECT_STREQ(c.terminalNo.GetString(), "3;");  // read as sent, refused when the statement is written
  EXPECT_STREQ(c.valueRange.GetString(), "[1, 2]");
  EXPECT_EQ(c.numRecords, 10);
  EXPECT_FALSE(c.newestFirst);
  EXPECT_EQ(c.pageSize, 20);
  EXPECT_EQ(c.startPageIndex, 2);
  EXPECT_TRUE(c.wholeDollarValue);
  EXPECT_FALSE(c.voidFollowedByNosale);
  // Refused because terminalNo "3;" is not all digits.
  EXPECT_TRUE(Sql(c).empty());

  // With no parameters the defaults show: OR joining, newest first, and -1 for the record count,
  // page size and start page, which leaves paging off.
  CHTTPRequest bare(10000);
  ASSERT_TRUE(ReadRequestText(bare, "GET /qpos-search HTTP/1.0\r\n\r\n"));
  CQposSearchCriteria d = POS::CreatePosSearchCriteria(bare);
  EXPECT_STREQ(d.andOr.GetString(), "OR");
  EXPECT_TRUE(d.newestFirst);
  EXPECT_EQ(d.numRecords, -1);
  EXPECT_EQ(d.pageSize, -1);
  EXPECT_EQ(d.startPageIndex, -1);
}
