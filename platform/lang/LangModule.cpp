// The calling convention of a language module: get_lang_text(number, &text, &length, 0)
// answers true with a pointer to the module's own text and its length, false for a number
// it does not know; get_lang() names the language.
#include <cstring>

#include "LangTable.h"

#define LANG_EXPORT extern "C" __attribute__((visibility("default")))

LANG_EXPORT bool get_lang_text(int id, char** text, int* length, int, ...) {
  for (size_t i = 0; i < kLanguageTextCount; ++i) {
    if (kLanguageTexts[i].id != id) continue;
    if (text) *text = const_cast<char*>(kLanguageTexts[i].text);
    if (length) *length = int(strlen(kLanguageTexts[i].text));
    return true;
  }
  return false;
}

LANG_EXPORT const char* get_lang() { return kLanguageName; }
