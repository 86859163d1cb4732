/*
 * Binds a CRegistry to a node number or key path on top of RegistryNode, and converts between C
 * values and the typed texts the store keeps: a type prefix such as REG_TEXT_DWORD, then the
 * value. Each constructor binds the path first and then calls SetRegistyKey, so the user, root
 * handle and connection string are set before any read or write. Reads pass ReadValueText a
 * default that is already in typed form, then parse whichever prefix comes back. Writes build the
 * typed text and hand it to WriteValueText or WriteMultiString.
 */
#include "common/settings/CRegistry.h"

#include <cstring>

#include "common/settings/CommaDelimitedHexString.h"
#include "common/settings/RegistrySQL.h"
#include "compat/system/Logger.h"

// Indexed by node number, and every entry ends in a backslash so a sub-path can be joined to it
// directly. Channel n (1 to 264) sits at index n + 2, so node 5 is the Channel3 key. The named
// sub-keys start at index 267.
const char* const CRegistry::m_lpszSubKey[CRegistry::NODE_COUNT] = {
    "\\", "Orvex Update\\", "Orvex DVR\\", "Orvex DVR\\Channel1\\", "Orvex DVR\\Channel2\\",
    "Orvex DVR\\Channel3\\", "Orvex DVR\\Channel4\\", "Orvex DVR\\Channel5\\", "Orvex DVR\\Channel6\\",
    "Orvex DVR\\Channel7\\", "Orvex DVR\\Channel8\\", "Orvex DVR\\Channel9\\", "Orvex DVR\\Channel10\\",
    "Orvex DVR\\Channel11\\", "Orvex DVR\\Channel12\\", "Orvex DVR\\Channel13\\", "Orvex DVR\\Channel14\\",
    "Orvex DVR\\Channel15\\", "Orvex DVR\\Channel16\\", "Orvex DVR\\Channel17\\", "Orvex DVR\\Channel18\\",
    "Orvex DVR\\Channel19\\", "Orvex DVR\\Channel20\\", "Orvex DVR\\Channel21\\", "Orvex DVR\\Channel22\\",
    "Orvex DVR\\Channel23\\", "Orvex DVR\\Channel24\\", "Orvex DVR\\Channel25\\", "Orvex DVR\\Channel26\\",
    "Orvex DVR\\Channel27\\", "Orvex DVR\\Channel28\\", "Orvex DVR\\Channel29\\", "Orvex DVR\\Channel30\\",
    "Orvex DVR\\Channel31\\", "Orvex DVR\\Channel32\\", "Orvex DVR\\Channel33\\", "Orvex DVR\\Channel34\\",
    "Orvex DVR\\Channel35\\", "Orvex DVR\\Channel36\\", "Orvex DVR\\Channel37\\", "Orvex DVR\\Channel38\\",
    "Orvex DVR\\Channel39\\", "Orvex DVR\\Channel40\\", "Orvex DVR\\Channel41\\", "Orvex DVR\\Channel42\\",
    "Orvex DVR\\Channel43\\", "Orvex DVR\\Channel44\\", "Orvex DVR\\Channel45\\", "Orvex DVR\\Channel46\\",
    "Orvex DVR\\Channel47\\", "Orvex DVR\\Channel48\\", "Orvex DVR\\Channel49\\", "Orvex DVR\\Channel50\\",
    "Orvex DVR\\Channel51\\", "Orvex DVR\\Channel52\\", "Orvex DVR\\Channel53\\", "Orvex DVR\\Channel54\\",
    "Orvex DVR\\Channel55\\", "Orvex DVR\\Channel56\\", "Orvex DVR\\Channel57\\", "Orvex DVR\\Channel58\\",
    "Orvex DVR\\Channel59\\", "Orvex DVR\\Channel60\\", "Orvex DVR\\Channel61\\", "Orvex DVR\\Channel62\\",
    "Orvex DVR\\Channel63\\", "Orvex DVR\\Channel64\\", "Orvex DVR\\Channel65\\", "Orvex DVR\\Channel66\\",
    "Orvex DVR\\Channel67\\", "Orvex DVR\\Channel68\\", "Orvex DVR\\Channel69\\", "Orvex DVR\\Channel70\\",
    "Orvex DVR\\Channel71\\", "Orvex DVR\\Channel72\\", "Orvex DVR\\Channel73\\", "Orvex DVR\\Channel74\\",
    "Orvex DVR\\Channel75\\", "Orvex DVR\\Channel76\\", "Orvex DVR\\Channel77\\", "Orvex DVR\\Channel78\\",
    "Orvex DVR\\Channel79\\", "Orvex DVR\\Channel80\\", "Orvex DVR\\Channel81\\", "Orvex DVR\\Channel82\\",
    "Orvex DVR\\Channel83\\", "Orvex DVR\\Channel84\\", "Orvex DVR\\Channel85\\", "Orvex DVR\\Channel86\\",
    "Orvex DVR\\Channel87\\", "Orvex DVR\\Channel88\\", "Orvex DVR\\Channel89\\", "Orvex DVR\\Channel90\\",
    "Orvex DVR\\Channel91\\", "Orvex DVR\\Channel92\\", "Orvex DVR\\Channel93\\", "Orvex DVR\\Channel94\\",
    "Orvex DVR\\Channel95\\", "Orvex DVR\\Channel96\\", "Orvex DVR\\Channel97\\", "Orvex DVR\\Channel98\\",
    "Orvex DVR\\Channel99\\", "Orvex DVR\\Channel100\\", "Orvex DVR\\Channel101\\", "Orvex DVR\\Channel102\\",
    "Orvex DVR\\Channel103\\", "Orvex DVR\\Channel104\\", "Orvex DVR\\Channel105\\", "Orvex DVR\\Channel106\\",
    "Orvex DVR\\Channel107\\", "Orvex DVR\\Channel108\\", "Orvex DVR\\Channel109\\", "Orvex DVR\\Channel110\\",
    "Orvex DVR\\Channel111\\", "Orvex DVR\\Channel112\\", "Orvex DVR\\Channel113\\", "Orvex DVR\\Channel114\\",
    "Orvex DVR\\Channel115\\", "Orvex DVR\\Channel116\\", "Orvex DVR\\Channel117\\", "Orvex DVR\\Channel118\\",
    "Orvex DVR\\Channel119\\", "Orvex DVR\\Channel120\\", "Orvex DVR\\Channel121\\", "Orvex DVR\\Channel122\\",
    "Orvex DVR\\Channel123\\", "Orvex DVR\\Channel124\\", "Orvex DVR\\Channel125\\", "Orvex DVR\\Channel126\\",
    "Orvex DVR\\Channel127\\", "Orvex DVR\\Channel128\\", "Orvex DVR\\Channel129\\", "Orvex DVR\\Channel130\\",
    "Orvex DVR\\Channel131\\", "Orvex DVR\\Channel132\\", "Orvex DVR\\Channel133\\", "Orvex DVR\\Channel134\\",
    "Orvex DVR\\Channel135\\", "Orvex DVR\\Channel136\\", "Orvex DVR\\Channel137\\", "Orvex DVR\\Channel138\\",
    "Orvex DVR\\Channel139\\", "Orvex DVR\\Channel140\\", "Orvex DVR\\Channel141\\", "Orvex DVR\\Channel142\\",
    "Orvex DVR\\Channel143\\", "Orvex DVR\\Channel144\\", "Orvex DVR\\Channel145\\", "Orvex DVR\\Channel146\\",
    "Orvex DVR\\Channel147\\", "Orvex DVR\\Channel148\\", "Orvex DVR\\Channel149\\", "Orvex DVR\\Channel150\\",
    "Orvex DVR\\Channel151\\", "Orvex DVR\\Channel152\\", "Orvex DVR\\Channel153\\", "Orvex DVR\\Channel154\\",
    "Orvex DVR\\Channel155\\", "Orvex DVR\\Channel156\\", "Orvex DVR\\Channel157\\", "Orvex DVR\\Channel158\\",
    "Orvex DVR\\Channel159\\", "Orvex DVR\\Channel160\\", "Orvex DVR\\Channel161\\", "Orvex DVR\\Channel162\\",
    "Orvex DVR\\Channel163\\", "Orvex DVR\\Channel164\\", "Orvex DVR\\Channel165\\", "Orvex DVR\\Channel166\\",
    "Orvex DVR\\Channel167\\", "Orvex DVR\\Channel168\\", "Orvex DVR\\Channel169\\", "Orvex DVR\\Channel170\\",
    "Orvex DVR\\Channel171\\", "Orvex DVR\\Channel172\\", "Orvex DVR\\Channel173\\", "Orvex DVR\\Channel174\\",
    "Orvex DVR\\Channel175\\", "Orvex DVR\\Channel176\\", "Orvex DVR\\Channel177\\", "Orvex DVR\\Channel178\\",
    "Orvex DVR\\Channel179\\", "Orvex DVR\\Channel180\\", "Orvex DVR\\Channel181\\", "Orvex DVR\\Channel182\\",
    "Orvex DVR\\Channel183\\", "Orvex DVR\\Channel184\\", "Orvex DVR\\Channel185\\", "Orvex DVR\\Channel186\\",
    "Orvex DVR\\Channel187\\", "Orvex DVR\\Channel188\\", "Orvex DVR\\Channel189\\", "Orvex DVR\\Channel190\\",
    "Orvex DVR\\Channel191\\", "Orvex DVR\\Channel192\\", "Orvex DVR\\Channel193\\", "Orvex DVR\\Channel194\\",
    "Orvex DVR\\Channel195\\", "Orvex DVR\\Channel196\\", "Orvex DVR\\Channel197\\", "Orvex DVR\\Channel198\\",
    "Orvex DVR\\Channel199\\", "Orvex DVR\\Channel200\\", "Orvex DVR\\Channel201\\", "Orvex DVR\\Channel202\\",
    "Orvex DVR\\Channel203\\", "Orvex DVR\\Channel204\\", "Orvex DVR\\Channel205\\", "Orvex DVR\\Channel206\\",
    "Orvex DVR\\Channel207\\", "Orvex DVR\\Channel208\\", "Orvex DVR\\Channel209\\", "Orvex DVR\\Channel210\\",
    "Orvex DVR\\Channel211\\", "Orvex DVR\\Channel212\\", "Orvex DVR\\Channel213\\", "Orvex DVR\\Channel214\\",
    "Orvex DVR\\Channel215\\", "Orvex DVR\\Channel216\\", "Orvex DVR\\Channel217\\", "Orvex DVR\\Channel218\\",
    "Orvex DVR\\Channel219\\", "Orvex DVR\\Channel220\\", "Orvex DVR\\Channel221\\", "Orvex DVR\\Channel222\\",
    "Orvex DVR\\Channel223\\", "Orvex DVR\\Channel224\\", "Orvex DVR\\Channel225\\", "Orvex DVR\\Channel226\\",
    "Orvex DVR\\Channel227\\", "Orvex DVR\\Channel228\\", "Orvex DVR\\Channel229\\", "Orvex DVR\\Channel230\\",
    "Orvex DVR\\Channel231\\", "Orvex DVR\\Channel232\\", "Orvex DVR\\Channel233\\", "Orvex DVR\\Channel234\\",
    "Orvex DVR\\Channel235\\", "Orvex DVR\\Channel236\\", "Orvex DVR\\Channel237\\", "Orvex DVR\\Channel238\\",
    "Orvex DVR\\Channel239\\", "Orvex DVR\\Channel240\\", "Orvex DVR\\Channel241\\", "Orvex DVR\\Channel242\\",
    "Orvex DVR\\Channel243\\", "Orvex DVR\\Channel244\\", "Orvex DVR\\Channel245\\", "Orvex DVR\\Channel246\\",
    "Orvex DVR\\Channel247\\", "Orvex DVR\\Channel248\\", "Orvex DVR\\Channel249\\", "Orvex DVR\\Channel250\\",
    "Orvex DVR\\Channel251\\", "Orvex DVR\\Channel252\\", "Orvex DVR\\Channel253\\", "Orvex DVR\\Channel254\\",
    "Orvex DVR\\Channel255\\", "Orvex DVR\\Channel256\\", "Orvex DVR\\Channel257\\", "Orvex DVR\\Channel258\\",
    "Orvex DVR\\Channel259\\", "Orvex DVR\\Channel260\\", "Orvex DVR\\Channel261\\", "Orvex DVR\\Channel262\\",
    "Orvex DVR\\Channel263\\", "Orvex DVR\\Channel264\\", "Orvex DVR\\COMSettings\\", "Orvex DVR\\LiveLayouts\\",
    "Orvex DVR\\POSSettings\\", "Orvex DVR\\OffsiteAlarmSettings\\", "Orvex DVR\\Sequencer\\",
    "Orvex DVR\\IPPorts\\", "Orvex DVR\\Destinations\\", "Orvex DVR\\OSDSettings\\", "Orvex DVR\\CustomHelp\\",
    "Orvex DVR\\POSEmulator\\", "Orvex DVR\\POSCollector\\", "Orvex DVR\\POSEmail\\", "Orvex DVR\\VFSMountPoints\\",
    "Orvex DVR\\VFSMountPoints\\Subscriptions\\", "Orvex DVR\\MotionTriggerClients\\", "Orvex DVR\\MonitorOut\\",
    "Orvex POS\\", "Orvex Zenrow\\", "Orvex Zenrow\\DVR\\", "Orvex Zenrow\\User\\", "Orvex Zenrow\\Email\\",
    "Orvex DVR\\AnalogOutMultiplexer\\", "Orvex DVR\\Migration\\", "TimeSync\\", "Orvex Lumaview\\",
    "Orvex DVR\\Arecont\\", "Orvex DVR\\VATest\\", "Orvex DVR\\Farlink\\",
};

// A node outside 0..294 binds the empty path. Reads and writes still send that empty path to the
// database, but ClearKey refuses to run on it.
CRegistry::CRegistry(long node, unsigned int, HKEY root) : RegistryNode(KeyName(node), root) { SetRegistyKey(root); }

// A null path binds as empty. The text is stored exactly as given, with no trailing backslash,
// until ChangeNode rebinds the object.
CRegistry::CRegistry(const char* path, unsigned int, HKEY root) : RegistryNode(CString(path ? path : ""), root) {
  SetRegistyKey(root);
}

CRegistry::~CRegistry() = default;

// Sets the user from root and opens the root itself read-only into m_hKey. The node's own key is
// not opened here.
void CRegistry::SetRegistyKey(HKEY root) { SetRoot(root, 0); }

// The bounds check turns -1 or 295 into an empty text instead of a read outside the table.
CString CRegistry::KeyName(long node) {
  if (node < 0 || node >= NODE_COUNT) return CString();
  return CString(m_lpszSubKey[node]);
}

// The joined path stays bound even when the open fails, so later reads and writes use it whatever
// this returns. For example, node 3 with subPath "Sub" binds the Channel1 path followed by "Sub\".
int CRegistry::ChangeNode(long node, SECURITY_ATTRIBUTES*, const char* subPath, unsigned int options,
                          unsigned int access) {
  return OpenPath(KeyName(node) + (subPath ? subPath : ""), options, access);
}

int CRegistry::ChangeNode(const char* path, SECURITY_ATTRIBUTES*, unsigned int options, unsigned int access, HKEY) {
  return OpenPath(CString(path ? path : ""), options, access);
}

// The default goes to the stored procedure already in "dword:" form, the same form a stored number
// has.
unsigned int CRegistry::ReadIntValue(const char* name, unsigned int defaultValue) {
  if (!name) name = "";
  CString typedDefault;
  typedDefault.Format("dword:%lu", (unsigned long)defaultValue);
  CString text = ReadValueText(name, typedDefault, "ReadIntValue Failed:%s");
  const char* rest = nullptr;
  // Only REG_TEXT_DWORD is accepted here, so a string-typed text that holds digits still falls
  // back to the default. The empty text of a failed read also ends here, with the log line.
  if (RegistryTextHasPrefix(text, REG_TEXT_DWORD, &rest)) return (unsigned int)RegistryDecimal(rest);
  LogOutputLevel(3, __FILE__, __LINE__, __func__, "ReadIntValue: wrong format %s", (const char*)text);
  return defaultValue;
}

int CRegistry::ReadStringValue(const char* name, const char* defaultValue, char* buffer, unsigned int size) {
  if (!name) name = "";
  if (!defaultValue) defaultValue = "";
  // The default carries the string prefix, so if it is what comes back it takes the plain-text
  // branch below.
  CString text = ReadValueText(name, CString(REG_TEXT_STRING) + defaultValue, "ReadStringValue Failed:%s");
  CString result;
  const char* rest = nullptr;
  if (RegistryTextHasPrefix(text, REG_TEXT_DWORD, &rest) || RegistryTextHasPrefix(text, REG_TEXT_STRING, &rest)) {
    result = rest;
  } else if (RegistryTextHasPrefix(text, REG_TEXT_HEX, &rest) || RegistryTextHasPrefix(text, REG_TEXT_MULTI, &rest)) {
    DecodeCommaDelimitedHexString(result, CString(rest));
  } else {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ReadStringValue: wrong format key:%s value:%s", name,
                   (const char*)text);
    result = defaultValue;
  }
  // The count includes the terminator, so an empty result gives 1. ReadVStringValue uses this to
  // tell an empty text from a non-empty one.
  const int needed = result.GetLength() + 1;
  if (buffer && size > 0) {
    // Within the caller's size, and always terminated.
    size_t n = size_t(needed) < size_t(size) ? size_t(needed) : size_t(size);
    memcpy(buffer, result.GetString(), n);
    // A short size cuts the text at size - 1 characters: "abcd" (needed 5) read with size 3 leaves
    // "ab".
    buffer[n - 1] = '\0';
  }
  // needed is returned even when buffer is absent or too small, so a caller can size a second call
  // with it.
  return needed;
}

// The first call only measures; the second reads into a buffer of exactly that size. A first read
// that went to the database has already cached a non-empty value, so the second read can be served
// from the cache.
CString CRegistry::ReadVStringValue(const char* name, const char* defaultValue) {
  int size = ReadStringValue(name, defaultValue, nullptr, 0);
  if (size < 2) return CString(defaultValue ? defaultValue : "");
  CString result;
  char* buffer = result.GetBuffer(size);
  memset(buffer, 0, size_t(size));
  // If the value grew between the two reads, the second read truncates it to size - 1 characters
  // instead of writing past the buffer.
  ReadStringValue(name, defaultValue, buffer, (unsigned int)size);
  result.ReleaseBuffer();
  return result;
}

// The database gets the unsigned decimal and the cache the signed one, so the two texts match only
// up to 2147483647. For example, 4294967295 is stored as "dword:4294967295" but cached as
// "dword:-1".
LONG CRegistry::WriteValue(const char* name, unsigned int value) {
  CString sqlText, cachedText;
  sqlText.Format("dword:%lu", (unsigned long)value);
  cachedText.Format("dword:%d", int(value));
  return WriteValueText(name, sqlText, cachedText);
}

// A null value is written as the empty string, and the database and the cache get the same text.
LONG CRegistry::WriteValue(const char* name, const char* value) {
  CString text = CString(REG_TEXT_STRING) + (value ? value : "");
  return WriteValueText(name, text, text);
}

// The bytes are written as comma-separated hex under the multi-string prefix.
LONG CRegistry::WriteValue(const char* name, unsigned char* bytes, unsigned int length) {
  return WriteMultiString(name, bytes, length);
}

// The table text already ends in a backslash, so it is bound directly. A node outside the table
// binds the empty path, which the base ClearKey refuses with a log line and 0.
int CRegistry::ClearKey(long node) {
  CloseKey();
  m_strKeyPath = KeyName(node);
  return ClearKey();
}
