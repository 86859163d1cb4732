// The language of the recorder's texts. Every user-visible text is a number looked up in a
// language module "lang_<Language>.so" chosen by the process's LANG variable; without a module
// every text is empty. Modules are looked for in the installation's library directory
// (LANGUAGE_MODULE_DIR, under the redirected root) and then by the loader's own search path.
#pragma once

#include <shared_mutex>

#include "compat/strings/CString.h"
#include "compat/system/Win32Types.h"

enum language_id_t : unsigned short {
  LANGUAGE_ENGLISH = 0,
  LANGUAGE_CHINESE = 1,
  LANGUAGE_SPANISH = 2,
  LANGUAGE_FRENCH = 3,
  LANGUAGE_GERMAN = 4,
  LANGUAGE_HEBREW = 5,
};

// The languages' names, as they appear in the module file names.
extern const char* const lang_txt[6];
// The chosen language; right-to-left and the character set (5 for Hebrew, else 0).
extern language_id_t g_wLangID;
extern int g_bRightToLeft;
extern DWORD g_dwCharSet;

constexpr const char* LANGUAGE_MODULE_DIR = "/opt/Dunmere/ORVEX/lib/";
// Texts longer than this are refused.
constexpr int MAX_LANGUAGE_TEXT = 2000;

// The module's entry points: (number, out text, out length, 0) -> true when the text is
// delivered (it stays the module's); and the language's name.
typedef bool (*get_lang_text_t)(int, char**, int*, int, ...);
typedef const char* (*get_lang_t)();

class CLanguages {
 public:
  // Chooses the language from LANG, sets the right-to-left flags and loads the module.
  CLanguages();
  virtual ~CLanguages();
  CLanguages(const CLanguages&) = delete;
  CLanguages& operator=(const CLanguages&) = delete;

  // The language whose code ("en_", "zh_", "es_", "fr_", "de_", "he_", in this order) the
  // LANG text contains first; English when none (or no text).
  static language_id_t ChooseLanguage(const char* lang);

  // Loads "lang_<name>.so" of g_wLangID (unloading any module first); 1 when loaded.
  int LoadLanModule();
  // Switches to another language (ids above 5 are refused with 0).
  int ReloadModule(language_id_t id);
  void FreeLanModule();
  // The module's file name ("lang_English.so"); "" before a module loaded.
  CString GetLanModule();
  // get_lang_text's own answer; 0 when nothing is loaded.
  int GetLanRawString(int id, char** text, int* length);
  // true when the text of the number was delivered into out.
  bool GetLanString(CString& out, unsigned int id);

  // With right-to-left on: the text between two left-to-right marks (0xFD) or two
  // right-to-left marks (0xFE); otherwise unchanged.
  static void LTR(CString& text);
  static void RTL(CString& text);

 private:
  void FreeLocked();

  // Lookups share the lock; loading and unloading take it alone.
  std::shared_mutex m_lock;
  void* m_hModule;
  CString m_strModule;
  int m_bLoaded;
  get_lang_text_t get_lang_text;
  get_lang_t get_lang;
};

// The process's instance (made on first use, so that LANG and the redirected root are read
// once the process is set up), and the free forms of its operations.
CLanguages& GetLanguages();
int LoadLanModule();
int ReloadModule(language_id_t id);
void FreeLanModule();
CString GetLanModule();
int GetLanRawString(int id, char** text, int* length);
DWORD GetCharSet();
int IsRightToLeft();
