/*
 * Supplies the German module's name and a shorter table. get_lang_text answers false for any
 * number missing from it.
 */
#include "LangTable.h"

const char kLanguageName[] = "German";

const LangText kLanguageTexts[] = {
    {10005, "ORVEX Stream-Server"},
    {10097, "Dauernd"},
    {10098, "Bewegung"},
    {10100, "Alarm"},
    {10101, "Zeitplan"},
    {10491, "ORVEX Client"},
    {10678, "Unbekannt"},
    {11576, "Die Indexdatei ist beschädigt"},
    {11648, "Voralarm"},
    {14647, "Digitaleingang"},
    {16695, "Verbunden"},
};

const size_t kLanguageTextCount = sizeof kLanguageTexts / sizeof kLanguageTexts[0];
