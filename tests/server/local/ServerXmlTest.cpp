// The server description: golden text, and xmllint as a real client of the document.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <tinyxml.h>

#include "ServerProcess.h"
#include "TestKit.h"
#include "XmlLint.h"
#include "server/local/ServerXml.h"

namespace {

// Fixed header values keep the expected text stable. The company and site name contain &, < and >,
// which the expected output shows escaped as &amp;, &lt; and &gt;.
ServerXmlHeader Header() {
  ServerXmlHeader h;
  h.product = "Orvex Stream Server";
  h.versions = {"12.49.0000", "7.1.2"};
  h.company = "Orvex & Co";
  h.time = "2024-05-06 10:00:00.000";
  h.serial = "0011223344AA";
  h.sitename = "Shop <1>";
  return h;
}

// A fixed ports element, so the document does not depend on the settings.
TiXmlElement* Ports() {
  auto* ports = new TiXmlElement("ports");
  auto* data = new TiXmlElement("port_data");
  data->SetAttribute("enabled", "1");
  data->LinkEndChild(new TiXmlText("22801"));
  ports->LinkEndChild(data);
  // These attributes are set after the child is linked, yet they still print in the start tag,
  // before port_data.
  ports->SetAttribute("https_only", 0);
  ports->SetAttribute("http_only", 0);
  return ports;
}

using testkit::XmlLint;
using testkit::XPath;

}  // namespace

TEST(ServerXml, Golden) {
  // Rights are given for cameras 1, 2, 3 and 5; camera 4 has none.
  int rights[32] = {1, 1, 1, 0, 1};
  ServerXmlRequest request;
  request.cameraRights = rights;
  // isChannelRunning gets a zero-based index, so index 1 is camera 2. The camera callback gets
  // camera numbers, here 1 and 5.
  request.isChannelRunning = [](long c) { return c != 1; };  // camera 2 is not running
  request.permissions.viewlive = 1;
  request.permissions.ptz = 1;
  request.permissions.alarm = 1;
  request.permissions.audiotalk = 1;
  request.checkpos = 1;
  std::map<long, ServerXmlCamera> cameras;
  cameras[1].name = "Front";
  cameras[1].cameraControlType = 5;
  cameras[1].heatmap = 1;
  cameras[1].substream = 2;
  cameras[1].pos = 1;
  cameras[1].posMap = "3:0012";
  cameras[1].posPresetMap = "3:0012:2";
  cameras[1].digitalPTZ = 1;
  cameras[1].digitalPresetCount = 3;
  // digitalPresetCount says 3, but only presets 1 and 3 are given, and those two are what the
  // output lists.
  cameras[1].presets = {{1, "Door", "a"}, {3, "Till", "c"}};
  cameras[3].ipCameraType = 68;  // never listed
  cameras[5].name = "Back";
  cameras[5].cameraControlType = 37;
  cameras[5].audiotalk = 1;
  // With checkpos set, camera 5 still gets pos="0", only without the two map attributes. In both
  // expected cameras, rapaidstream and rapidstream carry the same value.
  cameras[5].pos = 0;
  std::string xml = CreateServerXml(Header(), request, [&](long n) { return cameras[n]; }, Ports());
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
            "<root product=\"Orvex Stream Server\" serviceversion=\"12.49.0000\" orvexversion=\"7.1.2\" "
            "company=\"Orvex &amp; Co\" time=\"2024-05-06 10:00:00.000\" serial=\"0011223344AA\" sitename=\"Shop &lt;1&gt;\" "
            "servertype=\"0\" supportsmartsearch=\"1\">\n"
            "    <cameras>\n"
            "        <camera number=\"1\" name=\"Front\" ptz=\"1\" heatmap=\"1\" substream=\"2\" rapaidstream=\"1\" "
            "rapidstream=\"1\" audiotalk=\"0\" pos=\"1\" pos_terminal2register_map=\"3:0012\" "
            "pos_terminal2register2digipreset_map=\"3:0012:2\">\n"
            "            <digipresets>\n"
            "                <preset No=\"1\" Name=\"Door\" SourceInfo=\"a\" />\n"
            "                <preset No=\"3\" Name=\"Till\" SourceInfo=\"c\" />\n"
            "            </digipresets>\n"
            "        </camera>\n"
            "        <camera number=\"5\" name=\"Back\" ptz=\"0\" heatmap=\"0\" substream=\"0\" rapaidstream=\"1\" "
            "rapidstream=\"1\" audiotalk=\"1\" pos=\"0\" />\n"
            "    </cameras>\n"
            "    <ports https_only=\"0\" http_only=\"0\">\n"
            "        <port_data enabled=\"1\">22801</port_data>\n"
            "    </ports>\n"
            "    <permissions>\n"
            "        <viewlive>1</viewlive>\n"
            "        <viewplayback>0</viewplayback>\n"
            "        <ptz>1</ptz>\n"
            "        <relay>0</relay>\n"
            "        <poslive>0</poslive>\n"
            "        <alarm>1</alarm>\n"
            "        <audiolive>0</audiolive>\n"
            "        <audioplayback>0</audioplayback>\n"
            "        <audioexport>0</audioexport>\n"
            "        <audiotalk>1</audiotalk>\n"
            "    </permissions>\n"
            "</root>\n");
  // An xmllint status of 0 means the expected text parses as XML.
  EXPECT_EQ(XmlLint(xml, {"--noout"}).status, 0);
}

TEST(ServerXml, CameraListAndOptionalParts) {
  int none[32] = {};
  int all[32];
  std::fill(std::begin(all), std::end(all), 1);
  ServerXmlCamera plain;
  plain.name = "Cam";
  ServerXmlCamera digitalNoPresets = plain;
  digitalNoPresets.digitalPTZ = 1;
  ServerXmlCamera hidden = plain;
  hidden.ipCameraType = 68;
  struct Case {
    const char* name;
    const int* rights;
    long checkpos;
    std::function<ServerXmlCamera(long)> camera;
    std::string cameras;    // numbers of the listed cameras
    std::string posCount;   // cameras with a "pos" attribute
    std::string presetSets;
  } cases[] = {
      {"no rights", none, 0, [&](long) { return plain; }, "", "0", "0"},
      {"all cameras", all, 0, [&](long) { return plain; }, "1 2 3 32", "0", "0"},
      {"hidden type", all, 0, [&](long n) { return n == 2 ? hidden : plain; }, "1 3 4 32", "0", "0"},
      {"pos asked", all, 1, [&](long) { ServerXmlCamera c = plain; c.pos = 0; return c; }, "1 2 3 32", "32", "0"},
      {"digital PTZ without presets", all, 0, [&](long) { return digitalNoPresets; }, "1 2 3 32", "0", "0"},
  };
  // Each case builds its own request, so checkpos and rights from one case never reach the next.
  for (const Case& c : cases) {
    ServerXmlRequest request;
    request.cameraRights = c.rights;
    request.isChannelRunning = [](long) { return true; };
    request.checkpos = c.checkpos;
    std::string xml = CreateServerXml(Header(), request, c.camera, Ports());
    ASSERT_EQ(XmlLint(xml, {"--noout"}).status, 0) << c.name;
    // For a missing camera each path yields an empty string, so the no-rights case would give
    // three spaces; that case counts cameras instead.
    std::string numbers = XPath(xml, "concat(//camera[1]/@number, ' ', //camera[2]/@number, ' ', //camera[3]/@number, "
                                     "' ', //camera[last()]/@number)");
    if (c.cameras.empty()) {
      EXPECT_EQ(XPath(xml, "count(/root/cameras/camera)"), "0") << c.name;
    } else {
      EXPECT_EQ(numbers, c.cameras) << c.name;
    }
    // With checkpos 0, no camera gets the pos attribute; with checkpos 1, all 32 cameras get it,
    // even with pos 0.
    EXPECT_EQ(XPath(xml, "count(//camera[@pos])"), c.posCount) << c.name;
    EXPECT_EQ(XPath(xml, "count(//digipresets)"), c.presetSets) << c.name;
    // Ports and rights are always there, the rights in their fixed order.
    EXPECT_EQ(XPath(xml, "count(/root/ports)"), "1") << c.name;
    // There are ten permission elements in a fixed order, with poslive fifth and alarm sixth,
    // whatever rights the request carries.
    EXPECT_EQ(XPath(xml, "count(/root/permissions/*)"), "10") << c.name;
    EXPECT_EQ(XPath(xml, "name(/root/permissions/*[5])"), "poslive") << c.name;
    EXPECT_EQ(XPath(xml, "name(/root/permissions/*[6])"), "alarm") << c.name;
  }
}

TEST(ServerXml, FromDefaultSettings) {
  int rights[32] = {1};
  ServerXmlRequest request;
  request.cameraRights = rights;
  // Only index 0, camera 1, is running and has rights, so exactly one camera is listed.
  request.isChannelRunning = [](long c) { return c == 0; };
  request.checkpos = 1;
  // With no header, camera callback or ports passed, the rest of the document is read from the
  // default settings; the second version is empty here.
  std::string xml = CreateServerXml({"12.49.0000", ""}, request);
  ASSERT_EQ(XmlLint(xml, {"--noout"}).status, 0) << xml;
  EXPECT_EQ(XPath(xml, "string(/root/@sitename)"), "ORVEX Server");
  EXPECT_EQ(XPath(xml, "string(/root/cameras/camera/@name)"), "Cam1");
  // An analog channel (control type 0) has digital pan-tilt-zoom, but no presets are stored.
  EXPECT_EQ(XPath(xml, "string(/root/cameras/camera/@ptz)"), "0");
  EXPECT_EQ(XPath(xml, "string(/root/cameras/camera/@pos)"), "0");
  EXPECT_EQ(XPath(xml, "count(//digipresets)"), "0");
  // Nine port elements come out, with data on 22801, httpd enabled and https_only 0, matching the
  // defaults seen in the ports test.
  EXPECT_EQ(XPath(xml, "concat(count(/root/ports/*), ' ', /root/ports/port_data, ' ', /root/ports/port_httpd/@enabled, "
                       "' ', /root/ports/@https_only)"),
            "9 22801 1 0");
  EXPECT_EQ(XPath(xml, "name(/root/ports/*[8])"), "port_chat");
}
