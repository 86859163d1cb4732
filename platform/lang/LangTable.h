// The texts of one language module, by number.
#pragma once

#include <cstddef>

struct LangText {
  int id;
  const char* text;
};

// Defined by each language's table.
extern const char kLanguageName[];
extern const LangText kLanguageTexts[];
extern const size_t kLanguageTextCount;
