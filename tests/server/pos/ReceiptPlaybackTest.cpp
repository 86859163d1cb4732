// The POS camera map and receipt playback: which camera saw a receipt, and the playback window.
#include <gtest/gtest.h>

#include <string>

#include "LocalServicesSim.h"
#include "RequestText.h"
#include "ServerProcess.h"
#include "server/pos/CPOSSettings.h"
#include "server/pos/CPosReceiptPlaybackMetadata.h"

using POS::CCameraPosSettings;
using POS::CPOSSettings;
using POS::CPosReceiptPlaybackMetadata;
using Criteria = CPosReceiptPlaybackMetadata::ReceiptPlaybackMetaDataSearchCriteria;
using Result = CPosReceiptPlaybackMetadata::ReceiptPlaybackMetaData;

namespace {

// Cameras whose 0-based channel is in the set have digital pan-tilt-zoom.
CPOSSettings::DigitalPTZTest Digital(std::set<long> channels) {
  // The set is captured by value, so the predicate stays valid after the argument is gone.
  return [channels](long c) { return channels.count(c) > 0; };
}

// std::set iterates in sorted order, so the joined text is the same on every run.
std::string Join(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += (out.empty() ? "" : " ") + x;
  return out;
}

// Terminal 3 register 12 on camera 5, register 0012 on camera 7 (preset 2).
CPOSSettings& ExampleMap() {
  // Built once and shared; the searches below keep its address, so it must outlive them. Entries
  // are register:camera[:preset] separated by ';'. Channel 6 is camera 7, since channels are
  // 0-based.
  static CPOSSettings settings({{3, 1, "12:5;0012:7:2"}}, Digital({6}));
  return settings;
}

// Empty start and end mean no bound; margins default to 15 seconds on either side.
Criteria Receipt(const char* number, const char* start = "", const char* end = "", long before = 15, long after = 15,
                 bool registerTime = false) {
  Criteria c;
  c.receiptNo = number;
  c.start = start;
  c.end = end;
  c.secondsBefore = before;
  c.secondsAfter = after;
  c.useRegisterTime = registerTime;
  return c;
}

}  // namespace

TEST(ReceiptPlayback, CameraMap) {
  const CPOSSettings& map = ExampleMap();
  // Register keys are matched as text, so "012" finds neither "12" nor "0012". Terminal 4 has no
  // entry. Both lookups give an empty camera.
  struct Lookup {
    const char* terminal;
    const char* reg;
    const char* camera;
  } lookups[] = {{"3", "12", "5"}, {"3", "0012", "7"}, {"4", "12", ""}, {"3", "012", ""}};
  for (const Lookup& l : lookups)
    EXPECT_STREQ(map.GetPriorityCamera(l.terminal, l.reg).GetString(), l.camera) << l.terminal << "/" << l.reg;

  // A preset is kept only when the camera's channel (camera − 1) is digital; otherwise it is -1. A
  // terminal whose second value is 0 still lists its registers but leaves hasPOS false. Entries
  // such as ":9" are skipped, and a field after the preset is ignored. Terminals 0 and 300 fall
  // outside the table.
  struct View {
    const char* name;
    std::vector<CPOSSettings::TerminalSetting> terminals;
    std::set<long> digital;
    int camera;
    std::string registers, presets;
    bool hasPOS;
  } views[] = {
      {"digital camera keeps its preset", {{3, 1, "12:5;0012:7:2"}}, {6}, 7, "3:0012", "3:0012:2", true},
      {"preset dropped without digital PTZ", {{3, 1, "12:5;0012:7:2"}}, {}, 7, "3:0012", "3:0012:-1", true},
      {"disabled terminal", {{3, 0, "12:5"}, {9, 0, "1:5"}}, {}, 5, "3:12 9:1", "3:12:-1 9:1:-1", false},
      {"stray separators and short entries", {{2, 1, ";;4:5;:9;;6:5:1:x;"}}, {4}, 5, "2:4 2:6", "2:4:-1 2:6:1", true},
      {"terminal outside the table", {{300, 1, "1:5"}, {0, 1, "1:5"}}, {}, 5, "", "", false},
  };
  for (const View& v : views) {
    CPOSSettings settings(v.terminals, Digital(v.digital));
    CCameraPosSettings out;
    settings.GetCameraPosSettings(v.camera, out);
    EXPECT_EQ(out.camera, v.camera) << v.name;
    EXPECT_EQ(Join(out.terminal2Register), v.registers) << v.name;
    EXPECT_EQ(Join(out.terminal2Register2DigiPreset), v.presets) << v.name;
    EXPECT_EQ(out.hasPOS, v.hasPOS) << v.name;
  }

  // The two terminals come out in ascending order, joined with the given separator.
  CCameraPosSettings two;
  CPOSSettings({{1, 1, "7:2"}, {2, 1, "8:2"}}, Digital({})).GetCameraPosSettings(2, two);
  EXPECT_STREQ(two.GetTerminal2RegisterMap(";").GetString(), "1:7;2:8");
  EXPECT_STREQ(two.GetTerminal2Register2DigiPresetMap(";").GetString(), "1:7:-1;2:8:-1");
}

TEST(ReceiptPlayback, RegisterKeysArePaddedWithZeros) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"12", "0012"}, {"7", "0007"}, {"", "0000"}, {"1234", "1234"}, {"12345", "12345"}};
  // Keys are padded on the left to four digits; longer keys are kept whole, and an empty key
  // becomes "0000".
  for (const Case& c : cases) EXPECT_STREQ(CPosReceiptPlaybackMetadata::PadRegisterKey(c.in).GetString(), c.out);
}

TEST(ReceiptPlayback, WindowAroundTheReceipt) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  // Receipt R100's register 12 is padded to 0012 before the lookup, which is why the camera is 7
  // and not 5.
  CPosReceiptPlaybackMetadata search(sim.Port(), &ExampleMap());
  // The simulator's receipt R100: terminal 3, register 12, lines 10:00:05, 10:00:41, 10:01:10.
  struct Case {
    const char* name;
    Criteria criteria;
    const char* from;
    const char* to;
    const char* fields;
  } cases[] = {
      {"whole receipt, 15 s either side", Receipt("R100"), "2024-05-06 09:59:50", "2024-05-06 10:01:25",
       R"({"Command": "SearchPOS", "ReceiptNo": "R100"})"},
      {"own margins", Receipt("R100", "", "", 5, 0), "2024-05-06 10:00:00", "2024-05-06 10:01:10",
       R"({"Command": "SearchPOS", "ReceiptNo": "R100"})"},
      {"from a start", Receipt("R100", "2024-05-06 10:00:30"), "2024-05-06 10:00:26", "2024-05-06 10:01:25",
       R"({"Command": "SearchPOS", "StartTime": "2024-05-06 10:00:30", "ReceiptNo": "R100"})"},
      {"to an end", Receipt("R100", "", "2024-05-06 10:01:00"), "2024-05-06 09:59:50", "2024-05-06 10:00:56",
       R"({"Command": "SearchPOS", "EndTime": "2024-05-06 10:01:00", "ReceiptNo": "R100"})"},
      {"register time", Receipt("R100", "", "", 15, 15, true), "2024-05-06 09:59:50", "2024-05-06 10:01:25",
       R"({"Command": "SearchPOS", "UseRegisterTime": "True", "ReceiptNo": "R100"})"},
  };
  // The simulator's log keeps every request, so each case must add exactly one SearchPOS to the
  // count.
  size_t n = 0;
  for (const Case& c : cases) {
    Result r;
    // The window runs from the first line in range minus secondsBefore to the last line plus
    // secondsAfter. With the defaults, 10:00:05 − 15 s = 09:59:50 and 10:01:10 + 15 s = 10:01:25.
    // With a start of 10:00:30, the first line is 10:00:41, giving 10:00:26.
    ASSERT_TRUE(search.GetMetaData(c.criteria, r)) << c.name;
    EXPECT_STREQ(r.camera.GetString(), "7") << c.name;
    EXPECT_STREQ(r.from.GetString(), c.from) << c.name;
    EXPECT_STREQ(r.to.GetString(), c.to) << c.name;
    EXPECT_EQ(r.registerTimeUsed, c.criteria.useRegisterTime) << c.name;
    auto sent = sim.Requests("SearchPOS");
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_EQ(LoggedFields(sent.back()), c.fields) << c.name;
  }

  CString xml;
  // On success the XML carries the receipt number, the register-time flag, and one camera with its
  // window.
  EXPECT_TRUE(search.GetMetaDataXml(Receipt("R100", "", "", 15, 15, true), xml));
  EXPECT_STREQ(xml.GetString(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><root receipt_no=\"R100\" "
                                "OrvexSupportsRegisterTimeSearch=\"TRUE\"><camera number=\"7\" from=\"2024-05-06 09:59:50\" "
                                "to=\"2024-05-06 10:01:25\" /></root>");
}

TEST(ReceiptPlayback, NotFound) {
  LocalServicesSim sim;
  ASSERT_TRUE(sim.Start());
  CPosReceiptPlaybackMetadata search(sim.Port(), &ExampleMap());
  Result r;
  EXPECT_FALSE(search.GetMetaData(Receipt(""), r));  // no receipt number: nothing is asked
  EXPECT_TRUE(sim.AllRequests().empty());
  EXPECT_FALSE(search.GetMetaData(Receipt("R999"), r));  // no such receipt
  EXPECT_FALSE(search.GetMetaData(Receipt("R101"), r));  // register 0007 of terminal 4 has no camera
  EXPECT_FALSE(search.GetMetaData(Receipt("R100", "2024-05-06 10:05:00"), r));  // nothing after the start
  // Nothing listens on a free loopback port, so the connection fails and no data is returned.
  EXPECT_FALSE(CPosReceiptPlaybackMetadata(testkit::FreeLoopbackPort(), &ExampleMap()).GetMetaData(Receipt("R100"), r));

  CString xml;
  EXPECT_FALSE(search.GetMetaDataXml(Receipt("R999"), xml));
  // A failed search still fills xml, with only the receipt number in root.
  EXPECT_STREQ(xml.GetString(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><root receipt_no=\"R999\" />");
}

TEST(ReceiptPlayback, PageEscapesTheReceiptNumber) {
  Result r;
  r.receiptNo = "<script>alert('x')</script>&";
  r.camera = "7";
  r.from = "2024-05-06 09:59:50";
  r.to = "2024-05-06 10:01:25";
  // Each placeholder is replaced wherever it occurs, and the receipt number is HTML-escaped,
  // quotes included.
  CString page = CPosReceiptPlaybackMetadata::FillReceiptPlaybackPage(
      "<p><!-- @LabelReceiptNumber --></p><i><!-- @LabelCameraNumber --></i><!-- @LabelPlaybackFrom -->|"
      "<!-- @LabelPlaybackTo --><b><!-- @LabelReceiptNumber --></b>",
      r);
  const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;";
  EXPECT_EQ(std::string(page.GetString()),
            "<p>" + escaped + "</p><i>7</i>2024-05-06 09:59:50|2024-05-06 10:01:25<b>" + escaped + "</b>");
}

TEST(ReceiptPlayback, CriteriaFromTheRequest) {
  CHTTPRequest request(10000);
  ASSERT_TRUE(ReadRequestText(request, "GET /receiptplaybackmetadata?receiptno=R<1>&from=2024-05-06%2010:00:30&"
                                       "posttime=5&useRegisterTime=1 HTTP/1.0\r\n\r\n"));
  // from is decoded from %20, posttime sets secondsAfter, and secondsBefore keeps its default of
  // 15 when not sent.
  Criteria c = CPosReceiptPlaybackMetadata::CreatePosReceiptPlaybackSearchCriteria(request);
  EXPECT_STREQ(c.receiptNo.GetString(), "R<1>");
  EXPECT_STREQ(c.start.GetString(), "2024-05-06 10:00:30");
  EXPECT_STREQ(c.end.GetString(), "");  // absent: no end, not "now"
  EXPECT_EQ(c.secondsBefore, 15);
  EXPECT_EQ(c.secondsAfter, 5);
  EXPECT_TRUE(c.useRegisterTime);
}
