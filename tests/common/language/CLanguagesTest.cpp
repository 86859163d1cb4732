// Language modules (the stand-ins of platform/lang, put into the sandbox's installation):
// the choice by LANG, texts by number and their failures, the process instance, the names
// of recording modes and alarms, and the branding names.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SettingsTestSupport.h"
#include "common/settings/CDvrRegistry.h"
#include "common/language/CLanguages.h"
#include "common/system/GetAppPath.h"
#include "common/language/GetLanString.h"
#include "common/settings/OEMBranding.h"
#include "common/language/RecordModeNames.h"

namespace settingstest {
namespace {

// Copies lang_<language>.so from the build tree into the sandbox's module directory, creating it
// first. Overwriting lets several tests install the same module.
void InstallModule(const std::string& language) {
  std::string name = "lang_" + language + ".so";
  std::string target = testkit::InRoot(std::string(LANGUAGE_MODULE_DIR) + name);
  testkit::MakeDirs(std::filesystem::path(target).parent_path().string());
  std::filesystem::copy_file(testkit::BinaryPath("platform/lang/" + name), target,
                             std::filesystem::copy_options::overwrite_existing);
}

// A null value removes LANG entirely, which differs from setting it to an empty string.
void SetLang(const char* lang) {
  if (lang)
    setenv("LANG", lang, 1);
  else
    unsetenv("LANG");
}

// The codes are searched for anywhere in LANG, in table order, so "xx.he_IL" still finds Hebrew.
// English comes before German, so "de_en_X" finds English. "C", an empty value, a missing LANG and
// unknown codes such as pt_BR all give English.
TEST(CLanguagesChoice, ByTheCodeInLANG) {
  struct Case {
    const char* lang;
    language_id_t id;
  };
  const Case cases[] = {{"en_US.UTF-8", LANGUAGE_ENGLISH}, {"zh_CN.GB18030", LANGUAGE_CHINESE},
                        {"es_ES", LANGUAGE_SPANISH},       {"fr_CA.UTF-8", LANGUAGE_FRENCH},
                        {"de_DE.UTF-8", LANGUAGE_GERMAN},  {"he_IL", LANGUAGE_HEBREW},
                        {"C", LANGUAGE_ENGLISH},           {"pt_BR.UTF-8", LANGUAGE_ENGLISH},
                        {"", LANGUAGE_ENGLISH},            {nullptr, LANGUAGE_ENGLISH},
                        {"de_en_X", LANGUAGE_ENGLISH},  // the codes are tried in table order
                        {"xx.he_IL", LANGUAGE_HEBREW}};
  for (const Case& c : cases) EXPECT_EQ(CLanguages::ChooseLanguage(c.lang), c.id) << (c.lang ? c.lang : "(none)");
  // lang_txt holds each language's name, indexed by language id.
  EXPECT_STREQ(lang_txt[LANGUAGE_GERMAN], "German");
  EXPECT_STREQ(lang_txt[LANGUAGE_HEBREW], "Hebrew");
}

// Each instance picks the module named by LANG and reads text 10005 from it, and the German text
// differs from the English one. None of these languages turns right-to-left on.
TEST(CLanguages, LoadsTheModuleOfTheLanguage) {
  InstallModule("English");
  InstallModule("German");
  struct Case {
    const char* lang;
    const char* module;
    const char* text;
  };
  const Case cases[] = {{"de_DE.UTF-8", "lang_German.so", "ORVEX Stream-Server"},
                        {"en_GB", "lang_English.so", "ORVEX Stream Server"},
                        {"C", "lang_English.so", "ORVEX Stream Server"},
                        {nullptr, "lang_English.so", "ORVEX Stream Server"}};
  for (const Case& c : cases) {
    // LANG is set before each instance is built, and each instance reports the module for that
    // LANG.
    SetLang(c.lang);
    CLanguages languages;
    EXPECT_STREQ(languages.GetLanModule(), c.module);
    CString text;
    EXPECT_TRUE(languages.GetLanString(text, 10005));
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(g_bRightToLeft, 0);
  }

  // Hebrew turns right-to-left on; without its module every text is empty.
  testkit::JournalCapture journal;
  // Hebrew's module is not installed. The instance keeps no module name, yet right-to-left and the
  // character set still switch, and the failed load is logged once.
  SetLang("he_IL.UTF-8");
  CLanguages hebrew;
  EXPECT_STREQ(hebrew.GetLanModule(), "");
  EXPECT_EQ(g_bRightToLeft, 1);
  EXPECT_EQ(g_dwCharSet, 5u);
  CString text("kept");
  // A failed lookup returns false and leaves the caller's text as it was.
  EXPECT_FALSE(hebrew.GetLanString(text, 10005));
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(journal.Matching("Error loading lang_Hebrew.so").size(), 1u);
  CString ltr("abc"), rtl("abc");
  // LTR and RTL wrap the text in a pair of marker bytes, one kind for each direction.
  CLanguages::LTR(ltr);
  CLanguages::RTL(rtl);
  EXPECT_STREQ(ltr, "\xFD" "abc" "\xFD");
  EXPECT_STREQ(rtl, "\xFE" "abc" "\xFE");
  // Reloading English succeeds and clears right-to-left. After that, RTL leaves the already
  // wrapped string as it is.
  EXPECT_EQ(hebrew.ReloadModule(LANGUAGE_ENGLISH), 1);
  EXPECT_EQ(g_bRightToLeft, 0);
  CLanguages::RTL(rtl);
  EXPECT_STREQ(rtl, "\xFE" "abc" "\xFE");  // left alone now
}

// The free functions use one instance for the process. de_AT selects German, so only the language
// part of LANG matters.
TEST(CLanguages, TheProcessInstanceAnswersByNumber) {
  InstallModule("English");
  InstallModule("German");
  SetLang("de_AT.UTF-8");
  EXPECT_STREQ(GetLanString(10005), "ORVEX Stream-Server");
  EXPECT_STREQ(GetLanModule(), "lang_German.so");
  EXPECT_EQ(IsRightToLeft(), 0);
  EXPECT_EQ(GetCharSet(), 0u);

  testkit::JournalCapture journal;
  // Id 6 is rejected with 0 and a logged error, and the German module stays loaded.
  EXPECT_EQ(ReloadModule(language_id_t(6)), 0);
  EXPECT_EQ(journal.Matching("ReloadModule: bad lid 6").size(), 1u);
  EXPECT_STREQ(GetLanModule(), "lang_German.so");
  ASSERT_EQ(ReloadModule(LANGUAGE_ENGLISH), 1);
  EXPECT_STREQ(GetLanString(10005), "ORVEX Stream Server");

  char buffer[4];
  // The buffer form copies as much as fits and terminates it: a 4-byte buffer gets three
  // characters and still returns 1.
  EXPECT_EQ(GetLanString(10005, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "ORV");
  char* raw = nullptr;
  int length = 0;
  // The raw form gives a pointer and length into the module's text, so the string is built from
  // the length.
  EXPECT_EQ(GetLanRawString(10100, &raw, &length), 1);
  EXPECT_EQ(std::string(raw, size_t(length)), "Alarm");

  struct Failure {
    unsigned int id;
    const char* log;
  };
  // These ids cover three failures: an unknown id, a text of 2500 characters longer than the
  // 2000-character buffer, and a load error. Each of the three calls in the loop logs its message
  // once, hence three entries.
  const Failure failures[] = {
      {4242, "Could not get uID 4242 text"},
      {19999, "Could fit text uID 19999 text, len = 2500, dst buffer size 2000"},
      {19998, "LoadString error Resource ID: 19998"},
  };
  for (const Failure& f : failures) {
    journal.Clear();
    EXPECT_STREQ(GetLanString(f.id), "") << f.id;
    EXPECT_STREQ(GetLanString(f.id, CString("fallback")), "fallback") << f.id;
    // On failure the buffer form returns 0 and leaves an empty string in the buffer.
    EXPECT_EQ(GetLanString(f.id, buffer, sizeof buffer), 0) << f.id;
    EXPECT_STREQ(buffer, "") << f.id;
    EXPECT_EQ(journal.Matching(f.log).size(), 3u) << f.id;
  }

  // After the module is freed, texts are empty, the raw form returns 0, and nothing is logged.
  FreeLanModule();
  journal.Clear();
  EXPECT_STREQ(GetLanString(10005), "");
  EXPECT_EQ(GetLanRawString(10005, &raw, &length), 0);
  EXPECT_TRUE(journal.Entries().empty());
}

// With no module installed, the first lookup logs the load error once, and the two calls after it
// add no entries. The fallback form still returns its fallback.
TEST(CLanguages, WithoutAModuleEveryTextIsEmpty) {
  SetLang("en_US.UTF-8");
  testkit::JournalCapture journal;
  EXPECT_STREQ(GetLanString(10005), "");
  EXPECT_STREQ(GetLanString(10005, CString("ORVEX")), "ORVEX");
  EXPECT_STREQ(GetRecordModeName(0, 0), "");
  EXPECT_EQ(journal.Matching("Error loading lang_English.so").size(), 1u);
  EXPECT_EQ(journal.Entries().size(), 1u);
}

// Modes 0 to 4 have names. For mode 2 the mask picks the alarm kind, and when several known bits
// are set, as in 0x6, 0x30000 and 0x80000001, the lower bit's name is used. An unknown bit alone
// gives Unknown.
TEST(RecordModeNames, ModesAlarmsAndRules) {
  InstallModule("English");
  SetLang("en_US.UTF-8");
  struct Case {
    long mode;
    unsigned int mask;
    const char* text;
  };
  const Case modes[] = {{0, 0, "Constant"},         {1, 0, "Motion"},          {2, 0, "Alarm"},
                        {3, 0, "Scheduled"},        {4, 0, "Pre-Alarm"},       {2, 0x1, "Digital Input"},
                        {2, 0x2, "Video Loss"},     {2, 0x6, "Video Loss"},    {2, 0x4, "POS Alarm"},
                        {2, 0x8, "Text Alarm"},     {2, 0x10, "Unknown"},      {2, 0x10000, "Line Crossing"},
                        {2, 0x20000, "Intrusion"},  {2, 0x30000, "Line Crossing"}, {2, 0x80000000, "Social Distancing"},
                        {2, 0x80000001, "Digital Input"}};
  for (const Case& c : modes) EXPECT_STREQ(GetRecordModeName(c.mode, c.mask), c.text) << c.mode << "/" << c.mask;

  testkit::JournalCapture journal;
  // Mode 7 is out of range: it gives Unknown and logs an assert without stopping.
  EXPECT_STREQ(GetRecordModeName(7, 0), "Unknown");
  EXPECT_EQ(journal.Matching("ORVEX Ignored Assert").size(), 1u);
  EXPECT_STREQ(GetAlarmModeName(0), "Unknown");
  // Rule names exist for 1 to 17; 0, 18 and negatives give Unknown.
  EXPECT_STREQ(VAGetRuleName(0), "Unknown");
  EXPECT_STREQ(VAGetRuleName(18), "Unknown");
  EXPECT_STREQ(VAGetRuleName(-3), "Unknown");
  EXPECT_STREQ(VAGetRuleName(1), "Line Crossing");
  EXPECT_STREQ(VAGetRuleName(17), "Mask Missing");
  // Every one of the 18 table entries, index 0 included, must have a text in the English module.
  for (int rule = 0; rule < 18; ++rule) EXPECT_STRNE(GetLanString(VA_RULE_NAME[rule].uTextID), "") << rule;
}

class BrandingTest : public SettingsTest {};

// Without branding files, the company name is the default and the OEM file string is empty.
// Product kinds 5, 10 and -1 have no name, while kind 9 has one of its own.
TEST_F(BrandingTest, NamesAndProductTexts) {
  InstallModule("English");
  SetLang("en_US.UTF-8");
  EXPECT_STREQ(GetOEMServerProductName(), "ORVEX");
  EXPECT_STREQ(GetOEMClientProductName(), "ORVEX Client");
  EXPECT_STREQ(GetOEMCompanyName(), OEM_DEFAULT_COMPANY_NAME);
  EXPECT_STREQ(LoadOEMString(), GetOEMCompanyName());
  EXPECT_STREQ(GetOEMFileString(OEM_COMPANY_FILE), "");
  EXPECT_STREQ(GetAppPath(0), "/opt/Dunmere/ORVEX/");

  struct Case {
    int kind;
    const char* text;
  };
  const Case cases[] = {{0, "ORVEX Stream Server"}, {1, "ORVEX Client"}, {2, "ORVEX Enterprise"},
                        {5, ""},                    {9, "ScanHarbor Server"}, {10, ""}, {-1, ""}};
  for (const Case& c : cases) EXPECT_STREQ(GetOEMProductName(EnumOEMProductType(c.kind)), c.text) << c.kind;

  // Once a hardware driver value is stored, the server product name becomes kind 9's name.
  Store("Orvex DVR\\", "HardwareDeviceDriver", "string:ScanHarbor");
  // Deleting an unrelated key flushes the settings cache, so the value just stored is read back.
  CDvrRegistry(0, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE).DeleteKey("Orvex DVR\\Unrelated\\");  // flush
  EXPECT_STREQ(GetOEMProductName(OEM_PRODUCT_SERVER), "ScanHarbor Server");
}

}  // namespace
}  // namespace settingstest
