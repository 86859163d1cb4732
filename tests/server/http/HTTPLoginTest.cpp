// The login of an HTTP request against the SQL stand-in: credential forms, rights from the
// logon rows, the login cache with its clock, the server XML's bypass, the directory
// service, the login audit and the cache bounds.

#include <string>
#include <vector>

#include "DatabaseTestSupport.h"
#include "HTTPCredentials.h"
#include "SimPeers.h"
#include "TestKit.h"
#include "common/settings/CDvrRegistry.h"
#include "server/http/CHTTPAuthenticationManager.h"
#include "server/http/HTTPLogin.h"

namespace dbtest {
namespace {

constexpr unsigned int kPeer = 0x0A000102;  // 10.0.1.2

using httpcredentials::Basic;
using httpcredentials::TokenHalf;

std::string Token(const std::string& user, const std::string& password) {
  return TokenHalf(user) + "KHCYNS5" + TokenHalf(password);
}

struct Rights {
  int cameras[32] = {};
  _Authentication_Permissions perms;
  std::vector<int> Cameras() const {
    std::vector<int> on;
    for (int i = 0; i < 32; ++i)
      if (cameras[i]) on.push_back(i + 1);
    return on;
  }
  std::vector<int> Features() const {
    const _Authentication_Permissions& p = perms;
    return {p.viewlive, p.viewplayback, p.ptz,       p.relay,         p.alarm,
            p.poslive,  p.audiolive,    p.audioplayback, p.audioexport, p.audiotalk};
  }
};

class HTTPLoginTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    m_manager = std::make_unique<CHTTPAuthenticationManager>([this] { return m_now; });
  }

  int Login(const std::string& user, const std::string& password, int isXml = 0, const char* agent = "curl") {
    m_rights = Rights();
    return HTTPLogin(m_manager.get(), user.c_str(), password.c_str(), isXml, kPeer, agent, m_rights.cameras,
                     m_rights.perms);
  }
  // Ends the manager: its audits are written.
  void Finish() { m_manager.reset(); }

  ULONGLONG m_now = 1000000;
  std::unique_ptr<CHTTPAuthenticationManager> m_manager;
  Rights m_rights;
};

TEST_F(HTTPLoginTest, CredentialForms) {
  struct Case {
    const char* form;
    std::string value;
    int result;
  };
  const Case cases[] = {
      {"basic", Basic("admin:admin"), 1},
      {"basic", Basic("admin:wrong"), 0},
      {"basic", Basic("admin:admin:x"), 0},  // the password is everything after the first ':'
      {"basic", Basic("adminadmin"), 0},     // no ':': empty user, whole text as password
      {"token", Token("admin", "admin"), 1},
      {"token", Token("admin", "wrong"), 0},
      {"token", TokenHalf("admin") + "KHCYNS5", 0},
      {"token", "KHCYNS5" + TokenHalf("admin"), 0},
      {"token", TokenHalf("admin") + TokenHalf("admin"), 0},  // no marker
      {"token", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.value);
    m_manager->ReleaseAllAuthenticationInfo();
    Rights r;
    int got = std::string(c.form) == "basic"
                  ? HTTPLoginBasic(m_manager.get(), c.value.c_str(), 0, kPeer, "curl", r.cameras, r.perms)
                  : HTTPLoginAccessToken(m_manager.get(), c.value.c_str(), 0, kPeer, "curl", r.cameras, r.perms);
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(r.Cameras().size(), c.result ? 32u : 0u);
  }
  CString user, password;
  DecodeBasicCredentials(Basic("adminadmin").c_str(), user, password);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "adminadmin");
  ASSERT_EQ(DecodeAccessToken(Token("o'brien", "p:w").c_str(), user, password), 1);
  EXPECT_STREQ(user, "o'brien");
  EXPECT_STREQ(password, "p:w");
}

TEST_F(HTTPLoginTest, RightsFromLogonRows) {
  Seed({"user", "bob", "secret", "viewers", "100", "300", "150", "3500", "61"});
  // Two groups each: "administrators" sorts after "aaa" and before "zzz".
  Seed({"user", "eve", "pw", "aaa", "100"});
  Seed({"user", "eve", "pw", "administrators"});
  Seed({"user", "mal", "pw", "zzz", "100"});
  Seed({"user", "mal", "pw", "administrators"});
  Seed({"user", "carol", "pw", ""});  // no group: one row of NULLs
  Seed({"user", "dave", "pw", "allfeatures", "60", "61", "67", "90", "10900", "11000", "3500", "3600", "3650",
        "3670", "3200"});
  struct Case {
    const char* user;
    const char* password;
    int result;
    std::vector<int> cameras;
    std::vector<int> features;  // viewlive .. audiotalk
  };
  const std::vector<int> all32 = [] {
    std::vector<int> v;
    for (int i = 1; i <= 32; ++i) v.push_back(i);
    return v;
  }();
  const std::vector<int> allOn(10, 1), allOff(10, 0);
  const Case cases[] = {
      {"bob", "secret", 1, {1, 3}, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"eve", "pw", 1, all32, allOn},  // administrators row last
      {"mal", "pw", 1, all32, allOn},  // administrators row first
      {"admin", "admin", 1, all32, allOn},
      {"operator", "operator", 1, {1, 2}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"carol", "pw", 1, {}, allOff},  // a row, however empty, is a good login
      {"dave", "pw", 1, {32}, allOn},
      {"nobody", "pw", 0, {}, allOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(Login(c.user, c.password), c.result);
    EXPECT_EQ(m_rights.Cameras(), c.cameras);
    EXPECT_EQ(m_rights.Features(), c.features);
  }
}

TEST_F(HTTPLoginTest, PassedLoginIsCachedForAMinute) {
  Seed({"user", "bob", "secret", "viewers", "100"});
  ASSERT_EQ(Login("bob", "secret"), 1);
  Seed({"user", "bob", "changed", "viewers", "100"});  // only the database knows
  m_now += CHTTPAuthenticationManager::LOGIN_LIFETIME_MS - 1;
  EXPECT_EQ(Login("bob", "secret"), 1);  // from the cache
  EXPECT_EQ(m_rights.Cameras(), std::vector<int>{1});
  EXPECT_EQ(Login("bob", "SECRET"), 0);  // exact comparison: the database decides
  EXPECT_EQ(Login("bob", "secret", 1), 0);  // the server XML always asks the database
  m_now += 1;
  EXPECT_EQ(Login("bob", "secret"), 0);  // expired
  EXPECT_EQ(Login("bob", "changed"), 1);
}

TEST_F(HTTPLoginTest, CachedFailureAnswersOnlyForThatPassword) {
  Seed({"user", "bob", "secret", "viewers", "100"});
  ASSERT_EQ(Login("bob", "Secret"), 0);
  EXPECT_EQ(Login("bob", "secret"), 1);  // the right spelling still asks the database
  // The database would now accept "Secret": a cached failure answers without asking it.
  Seed({"user", "bob", "Secret", "viewers", "100"});
  m_manager->ReleaseAllAuthenticationInfo();
  m_manager->AddAuthenticationSessionFailed("bob", "Secret");
  EXPECT_EQ(Login("bob", "Secret"), 0);
  EXPECT_EQ(Login("bob", "Secret", 1), 1);  // except for the server XML
  m_manager->ReleaseAllAuthenticationInfo();
  m_manager->AddAuthenticationSessionFailed("bob", "Secret");
  m_now += CHTTPAuthenticationManager::LOGIN_LIFETIME_MS;
  EXPECT_EQ(Login("bob", "Secret"), 1);  // expired
}

TEST_F(HTTPLoginTest, QuoteInUserAndPassword) {
  Seed({"user", "o'brien", "it's", "viewers", "200"});
  EXPECT_EQ(Login("o'brien", "it's"), 1);
  EXPECT_EQ(m_rights.Cameras(), std::vector<int>{2});
  EXPECT_EQ(Login("o'brien", "its"), 0);
  EXPECT_EQ(Login("o'brien' --", "x' OR '1'='1"), 0);
}

TEST_F(HTTPLoginTest, LoginAudit) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Login("admin", "admin"), 1);  // once an hour per user, address, agent
  ASSERT_EQ(Login("admin", "admin", 0, "Firefox"), 1);
  m_now += CHTTPAuthenticationManager::AUDIT_INTERVAL_MS;
  ASSERT_EQ(Login("admin", "admin"), 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Login("o'brien", "wrong"), 0);  // every failure, cached or not
  Finish();
  EXPECT_EQ(Query("ORVEX-DVR",
                  "SELECT source, message, error_level, address, category, code, reference, details FROM audit "
                  "ORDER BY idx"),
            "HTTP|User Login: admin|0|10.0.1.2|Network Log|0||User Agent: curl\n"
            "HTTP|User Login: admin|0|10.0.1.2|Network Log|0||User Agent: Firefox\n"
            "HTTP|User Login: admin|0|10.0.1.2|Network Log|0||User Agent: curl\n"
            "HTTP|User Login Failed: o'brien|10|10.0.1.2|Network Log|0||User Agent: curl\n"
            "HTTP|User Login Failed: o'brien|10|10.0.1.2|Network Log|0||User Agent: curl\n"
            "HTTP|User Login Failed: o'brien|10|10.0.1.2|Network Log|0||User Agent: curl\n");
  EXPECT_EQ(Query("ORVEX-AUDIT", "SELECT user_name, event FROM audit_events"),
            "o'brien|login_failed\no'brien|login_failed\no'brien|login_failed\n");
}

TEST_F(HTTPLoginTest, DirectoryService) {
  Seed({"user", "alice", "rec-pw", "viewers", "300"});
  simpeers::Sim directory;
  ASSERT_TRUE(directory.Start("tools/services_sim.py", {"--user", "alice:dir-pw:rec-pw"})) << directory.Output();
  const int login = directory.Port(4);  // the READY line ends with the login port
  const int downPort = testkit::FreeLoopbackPort();  // nobody listens there

  const std::string node = static_cast<const char*>(CDvrRegistry::KeyName(305));
  struct Case {
    int enabled;
    int port;
    const char* password;
    int result;
  };
  const Case cases[] = {
      {1, login, "dir-pw", 1},  // the recorder password it answers is checked
      {1, login, "rec-pw", 1},  // refused by the service: checked as typed
      {1, login, "wrong", 0},
      {1, downPort, "dir-pw", 0},  // service down: checked as typed
      {1, downPort, "rec-pw", 1},
      {0, login, "dir-pw", 0},  // not enabled: never asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.enabled) + " " + std::to_string(c.port) + " " + c.password);
    SetSetting(node, "Enabled", "dword:" + std::to_string(c.enabled));
    SetSetting(node, "ServicePort", "dword:" + std::to_string(c.port));
    m_manager->ReleaseAllAuthenticationInfo();
    EXPECT_EQ(Login("alice", c.password), c.result);
    EXPECT_EQ(m_rights.Cameras(), c.result ? std::vector<int>{3} : std::vector<int>{});
  }
}

TEST_F(HTTPLoginTest, CachesAreBounded) {
  const int rights[32] = {};
  // Expired entries go when another is added.
  for (int i = 0; i < 10; ++i) m_manager->AddAuthenticationSessionFailed(("u" + std::to_string(i)).c_str(), "p");
  for (int i = 0; i < 10; ++i)
    m_manager->AddAuthenticationSessionPassed(("u" + std::to_string(i)).c_str(), "p", rights, {});
  EXPECT_EQ(m_manager->GetFailedCount(), 10);
  m_now += CHTTPAuthenticationManager::LOGIN_LIFETIME_MS;
  m_manager->AddAuthenticationSessionFailed("late", "p");
  EXPECT_EQ(m_manager->GetFailedCount(), 1);
  EXPECT_EQ(m_manager->GetPassedCount(), 0);
  // A fixed number of entries, and no over-long names.
  for (int i = 0; i < CHTTPAuthenticationManager::MAX_CACHED_LOGINS + 50; ++i)
    m_manager->AddAuthenticationSessionFailed(("n" + std::to_string(i)).c_str(), "p");
  EXPECT_EQ(m_manager->GetFailedCount(), CHTTPAuthenticationManager::MAX_CACHED_LOGINS);
  m_manager->ReleaseAllAuthenticationInfo();
  const std::string longName(CHTTPAuthenticationManager::MAX_NAME_LENGTH + 1, 'x');
  EXPECT_EQ(Login(longName, "p"), 0);
  EXPECT_EQ(m_manager->GetFailedCount(), 0);
  EXPECT_EQ(Login("admin", "admin"), 1);  // still serving
  // The audit-time map forgets keys whose hour has passed.
  for (int i = 1; i <= 5; ++i) m_manager->AddAuditLog("admin", kPeer + i, "curl");
  EXPECT_EQ(m_manager->GetAuditTimesCount(), 6);  // and the login's
  m_now += CHTTPAuthenticationManager::AUDIT_INTERVAL_MS;
  m_manager->AddAuditLog("admin", kPeer, "other");
  EXPECT_EQ(m_manager->GetAuditTimesCount(), 1);
}

TEST(HTTPLogin, MissingManagerFails) {
  Rights r;
  EXPECT_EQ(HTTPLogin(nullptr, "admin", "admin", 0, kPeer, "curl", r.cameras, r.perms), 0);
}

}  // namespace
}  // namespace dbtest
