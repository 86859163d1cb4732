#include "common/language/CLanguages.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include "compat/system/Logger.h"
#include "compat/system/Redirect.h"

const char* const lang_txt[6] = {"English", "Chinese", "Spanish", "French", "German", "Hebrew"};
language_id_t g_wLangID = LANGUAGE_ENGLISH;
int g_bRightToLeft = 0;
DWORD g_dwCharSet = 0;

namespace {

const char* const kLanguageCodes[6] = {"en_", "zh_", "es_", "fr_", "de_", "he_"};

void SetDirection(language_id_t id) {
  g_bRightToLeft = id == LANGUAGE_HEBREW;
  g_dwCharSet = id == LANGUAGE_HEBREW ? 5 : 0;
}

void Wrap(CString& text, char mark) {
  if (!g_bRightToLeft) return;
  CString wrapped(mark, 1);
  wrapped += text;
  wrapped += mark;
  text = wrapped;
}

}  // namespace

language_id_t CLanguages::ChooseLanguage(const char* lang) {
  if (!lang) return LANGUAGE_ENGLISH;
  for (int i = 0; i < 6; ++i)
    if (strstr(lang, kLanguageCodes[i])) return language_id_t(i);
  return LANGUAGE_ENGLISH;
}

CLanguages::CLanguages() : m_hModule(nullptr), m_bLoaded(0), get_lang_text(nullptr), get_lang(nullptr) {
  g_wLangID = ChooseLanguage(getenv("LANG"));
  SetDirection(g_wLangID);
  LoadLanModule();
}

CLanguages::~CLanguages() { FreeLanModule(); }

void CLanguages::FreeLocked() {
  if (m_hModule) dlclose(m_hModule);
  m_hModule = nullptr;
  m_bLoaded = 0;
  get_lang_text = nullptr;
  get_lang = nullptr;
}

int CLanguages::LoadLanModule() {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  FreeLocked();
  char name[128];
  snprintf(name, sizeof name, "lang_%s.so", lang_txt[g_wLangID <= LANGUAGE_HEBREW ? g_wLangID : 0]);

  std::string installed = RedirectPath(std::string(LANGUAGE_MODULE_DIR) + name);
  void* module = access(installed.c_str(), F_OK) == 0 ? dlopen(installed.c_str(), RTLD_LAZY) : nullptr;
  if (!module) module = dlopen(name, RTLD_LAZY);
  if (!module) {
    const char* error = dlerror();
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Error loading %s, %s\n", name, error ? error : "");
    return 0;
  }
  struct Entry {
    const char* symbol;
    void* address;
  } entries[2] = {{"get_lang_text", nullptr}, {"get_lang", nullptr}};
  for (Entry& e : entries) {
    dlerror();
    e.address = dlsym(module, e.symbol);
    const char* error = dlerror();
    if (error || !e.address) {
      if (error)
        LogOutputLevel(3, __FILE__, __LINE__, __func__, "%s\n", error);
      else
        LogOutputLevel(3, __FILE__, __LINE__, __func__, "Error loading %s, %s\n", e.symbol, "null symbol");
      dlclose(module);
      return 0;
    }
  }
  m_hModule = module;
  get_lang_text = reinterpret_cast<get_lang_text_t>(entries[0].address);
  get_lang = reinterpret_cast<get_lang_t>(entries[1].address);
  m_strModule = name;
  m_bLoaded = 1;
  return 1;
}

int CLanguages::ReloadModule(language_id_t id) {
  if (unsigned(id) > LANGUAGE_HEBREW) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "ReloadModule: bad lid %d", int(id));
    return 0;
  }
  g_wLangID = id;
  SetDirection(id);
  return LoadLanModule();
}

void CLanguages::FreeLanModule() {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  FreeLocked();
}

CString CLanguages::GetLanModule() {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  return m_strModule;
}

int CLanguages::GetLanRawString(int id, char** text, int* length) {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  if (!m_bLoaded || !get_lang_text) return 0;
  char* t = nullptr;
  int n = 0;
  bool ok = get_lang_text(id, &t, &n, 0);
  if (text) *text = t;
  if (length) *length = n;
  return ok;
}

bool CLanguages::GetLanString(CString& out, unsigned int id) {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  if (!m_bLoaded || !get_lang_text) return false;
  char* text = nullptr;
  int length = 0;
  if (!get_lang_text(int(id), &text, &length, 0) || !text || length < 0) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Could not get uID %d text\n", int(id));
    return false;
  }
  if (length > MAX_LANGUAGE_TEXT) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "Could fit text uID %d text, len = %d, dst buffer size %d\n",
                   int(id), length, MAX_LANGUAGE_TEXT);
    return false;
  }
  if (length == 0) {
    LogOutputLevel(3, __FILE__, __LINE__, __func__, "LoadString error Resource ID: %d", int(id));
    out.Format("LoadString error Resource ID: %d", int(id));
    return false;
  }
  // The module's text as it is (also for Hebrew: how its texts are encoded is the module's).
  out = CString(text, int(strnlen(text, size_t(length))));
  return true;
}

void CLanguages::LTR(CString& text) { Wrap(text, char(0xFD)); }
void CLanguages::RTL(CString& text) { Wrap(text, char(0xFE)); }

CLanguages& GetLanguages() {
  static CLanguages g_oLanguanges;
  return g_oLanguanges;
}

int LoadLanModule() { return GetLanguages().LoadLanModule(); }
int ReloadModule(language_id_t id) { return GetLanguages().ReloadModule(id); }
void FreeLanModule() { GetLanguages().FreeLanModule(); }
CString GetLanModule() { return GetLanguages().GetLanModule(); }
int GetLanRawString(int id, char** text, int* length) { return GetLanguages().GetLanRawString(id, text, length); }

DWORD GetCharSet() {
  GetLanguages();
  return g_dwCharSet;
}

int IsRightToLeft() {
  GetLanguages();
  return g_bRightToLeft;
}
