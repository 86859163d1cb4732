/*
 * Authenticates an HTTP request's user and decodes its credentials. HTTPLoginBasic and
 * HTTPLoginAccessToken only turn their input into a user and password for HTTPLogin. HTTPLogin
 * tries the manager's cache, then ValidateWithDatabase, whose rows ReadLogonRights and
 * ApplyLogonPermission turn into the 32 camera slots and the feature flags. Results are built in
 * locals and copied out only on success.
 */
#include "server/http/HTTPLogin.h"

#include <cstring>
#include <string>

#include "common/crypto/CBase64.h"
#include "common/crypto/CCrypto.h"
#include "common/database/CDvrDatabase.h"
#include "common/database/FieldGetters.h"
#include "common/database/PrepSQL.h"
#include "common/crypto/RC4Crypto.h"
#include "compat/system/Logger.h"
#include "server/http/CActiveDirectory.h"
#include "server/http/CHTTPAuthenticationManager.h"

namespace {

// Used for the administrators group: all 32 camera slots and every feature flag are set.
void GrantAll(int (&rights)[32], _Authentication_Permissions& perms) {
  for (int& r : rights) r = 1;
  perms.viewlive = perms.viewplayback = perms.ptz = perms.relay = perms.alarm = perms.poslive = perms.audiolive =
      perms.audioplayback = perms.audioexport = perms.audiotalk = 1;
}

// Asks the directory service and the database; the password checked ends up in checked.
int ValidateWithDatabase(const CString& user, const CString& password, CString& checked, int (&rights)[32],
                         _Authentication_Permissions& perms) {
  CDvrDatabase db(0, eDatabaseLocationDVR, 0);
  CActiveDirectory directory;
  // When the directory service is enabled and accepts the user, the procedure checks the recorder
  // password it returns instead of the typed one.
  checked = password;
  if (directory.Enabled()) {
    CString recorderPassword;
    if (directory.Authenticate(user, password, recorderPassword)) checked = recorderPassword;
  }
  CString sql;
  // User and checked password pass through PrepSQL before going inside the N'...' literals.
  sql.Format("exec [Orvex-DVR].[dbo].[sp_validate_logon] N'%s', N'%s', N'', N'', N''",
             static_cast<const char*>(PrepSQL(static_cast<const char*>(user))),
             static_cast<const char*>(PrepSQL(static_cast<const char*>(checked))));
  std::shared_ptr<CODBCRecordSet> rs = db.Execute(sql);
  // A result without rows makes the login fail.
  return ReadLogonRights(rs, rights, perms);
}

}  // namespace

void ApplyLogonPermission(long id, int (&rights)[32], _Authentication_Permissions& perms) {
  // Ids 100 to 3200 in steps of 100 are camera slots: 700 sets rights[6], 3200 sets rights[31].
  // Other ids set one feature flag or are ignored.
  if (id >= 100 && id <= 3200 && id % 100 == 0) {
    rights[id / 100 - 1] = 1;
    return;
  }
  switch (id) {
    case 60: perms.viewplayback = 1; break;
    case 61: perms.viewlive = 1; break;
    case 67: perms.relay = 1; break;
    case 90: perms.ptz = 1; break;
    case 10900: perms.alarm = 1; break;
    case 11000: perms.poslive = 1; break;
    case 3500: perms.audiolive = 1; break;
    case 3600: perms.audioplayback = 1; break;
    case 3650: perms.audioexport = 1; break;
    case 3670: perms.audiotalk = 1; break;
    default: break;
  }
}

int ReadLogonRights(std::shared_ptr<CODBCRecordSet>& rs, int (&rights)[32], _Authentication_Permissions& perms) {
  int any = 0;
  while (CODBCRecordSet::IsRSOpen(rs)) {
    any = 1;
    // The group name compares without case; rows after an administrators row are not read.
    if (GetFieldString(CString("groupname"), rs).CompareNoCase("administrators") == 0) {
      GrantAll(rights, perms);
      break;
    }
    ApplyLogonPermission(GetFieldLong(CString("permission_id"), rs), rights, perms);
    rs->MoveNext();
  }
  return any;
}

int HTTPLogin(CHTTPAuthenticationManager* manager, const CString& user, const CString& password, int isXml,
              unsigned int peerIPv4, const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms) {
  if (!manager) {
    ORVEX_ASSERT_IGNORED();
    return 0;
  }
  int cachedRights[32] = {};
  _Authentication_Permissions cachedPerms;
  if (!isXml) {
    int notFailed = 1;
    if (manager->CheckExistingSession(user, password, cachedRights, cachedPerms, notFailed)) {
      std::memcpy(rights, cachedRights, sizeof(rights));
      perms = cachedPerms;
      manager->AddAuditLog(user, peerIPv4, userAgent);
      return 1;
    }
    // A cleared notFailed fails the login at once, audited as failed, without asking the database.
    if (!notFailed) {
      manager->AddAuditLoginFailedLog(user, peerIPv4, userAgent);
      manager->AddUserAuditLoginFailedLog(user);
      return 0;
    }
  }
  int newRights[32] = {};
  _Authentication_Permissions newPerms;
  CString checked = password;
  int good = 0;
  // Names and passwords no recorder account can have are refused without asking anyone.
  if (!user.IsEmpty() && user.GetLength() <= CHTTPAuthenticationManager::MAX_NAME_LENGTH &&
      password.GetLength() <= CHTTPAuthenticationManager::MAX_NAME_LENGTH) {
    try {
      // A throw from the directory or the database becomes a failed login, cached and audited like
      // a wrong password.
      good = ValidateWithDatabase(user, password, checked, newRights, newPerms);
    } catch (...) {
      ORVEX_ASSERT_IGNORED();
      good = 0;
    }
  }
  if (good) {
    // The cache keeps checked, the password the procedure accepted, which after a directory login
    // is not the typed one.
    manager->AddAuthenticationSessionPassed(user, checked, newRights, newPerms);
    manager->AddAuditLog(user, peerIPv4, userAgent);
    std::memcpy(rights, newRights, sizeof(rights));
    perms = newPerms;
    return 1;
  }
  manager->AddAuthenticationSessionFailed(user, password);
  // The audit gets the user cut to MAX_NAME_LENGTH characters, while the cache records the name
  // and password as given.
  CString audited = user.Left(CHTTPAuthenticationManager::MAX_NAME_LENGTH);
  manager->AddAuditLoginFailedLog(audited, peerIPv4, userAgent);
  manager->AddUserAuditLoginFailedLog(audited);
  return 0;
}

void DecodeBasicCredentials(const char* basic, CString& user, CString& password) {
  CBase64 base64;
  base64.Decode(basic ? basic : "");
  const unsigned char* decoded = base64.DecodedMessage();
  std::string text = decoded ? std::string(reinterpret_cast<const char*>(decoded), base64.GetDecodedLength()) : "";
  // Decoded bytes are taken by length, then cut at the first NUL: "bob\0:x" becomes "bob", which
  // gives an empty user with password "bob".
  text = text.substr(0, text.find('\0'));
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    user = "";
    password = text.c_str();
  } else {
    // Only the first colon splits: "ann:a:b" gives user "ann" and password "a:b".
    user = text.substr(0, colon).c_str();
    password = text.substr(colon + 1).c_str();
  }
}

int HTTPLoginBasic(CHTTPAuthenticationManager* manager, const char* basic, int isXml, unsigned int peerIPv4,
                   const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms) {
  try {
    CString user, password;
    DecodeBasicCredentials(basic, user, password);
    return HTTPLogin(manager, user, password, isXml, peerIPv4, userAgent, rights, perms);
  } catch (...) {
    ORVEX_ASSERT_IGNORED();
    return 0;
  }
}

int DecodeAccessToken(const char* token, CString& user, CString& password) {
  if (!token || !*token) return 0;
  const char* marker = std::strstr(token, ACCESS_TOKEN_MARKER);
  if (!marker) return 0;
  // The first marker splits the token; the marker itself belongs to neither half.
  std::string encryptedUser(token, static_cast<size_t>(marker - token));
  std::string encryptedPassword(marker + std::strlen(ACCESS_TOKEN_MARKER));
  if (encryptedUser.empty() || encryptedPassword.empty()) return 0;
  // Whatever RC4Crypto returns for each half becomes the user and password; HTTPLogin alone
  // decides.
  user = RC4Crypto(encryptedUser.c_str(), CCrypto::ENCRYPT_HASH);
  password = RC4Crypto(encryptedPassword.c_str(), CCrypto::ENCRYPT_HASH);
  return 1;
}

int HTTPLoginAccessToken(CHTTPAuthenticationManager* manager, const char* token, int isXml, unsigned int peerIPv4,
                         const CString& userAgent, int (&rights)[32], _Authentication_Permissions& perms) {
  CString user, password;
  if (!DecodeAccessToken(token, user, password)) return 0;
  return HTTPLogin(manager, user, password, isXml, peerIPv4, userAgent, rights, perms);
}
