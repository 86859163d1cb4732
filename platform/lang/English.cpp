/*
 * Supplies the English module's name and its table of texts by number, which get_lang_text
 * searches.
 */
#include <string>

#include "LangTable.h"

namespace {
// A text longer than any caller's buffer (2000 characters), for the refusal of over-long texts.
const std::string kOverlong(2500, 'x');
}  // namespace

const char kLanguageName[] = "English";

// The numbers ascend, but the lookup is a linear scan that takes the first match, so order matters
// only for a duplicated number. Returned texts point into this table or into kOverlong, so they
// stay valid for the module's lifetime.
const LangText kLanguageTexts[] = {
    {10005, "ORVEX Stream Server"},
    {10097, "Constant"},
    {10098, "Motion"},
    {10100, "Alarm"},
    {10101, "Scheduled"},
    {10387, "MAC Address"},
    {10390, "Connection"},
    {10491, "ORVEX Client"},
    {10678, "Unknown"},
    {11576, "The index file is damaged"},
    {11648, "Pre-Alarm"},
    {11688, "Video Loss"},
    {12532, "ORVEX Archive"},
    {12748, "ORVEX Enterprise"},
    {12893, "ORVEX Mobile"},
    {12894, "ORVEX Web"},
    {12990, "ORVEX Analytics"},
    {13069, "Text Alarm"},
    {13344, "POS Alarm"},
    {13561, "ORVEX Monitor"},
    {14630, "Line Crossing"},
    {14631, "Intrusion"},
    {14632, "Loitering"},
    {14633, "Object Left"},
    {14634, "Object Removed"},
    {14635, "Crowding"},
    {14636, "Wrong Direction"},
    {14647, "Digital Input"},
    {14651, "Camera Tampering"},
    {14721, "Face Detected"},
    {14751, "License Plate"},
    {16374, "External Address"},
    {16682, "Cloud service is not reachable."},
    {16685, "Port check"},
    {16688, "Ports are not reachable from the Internet."},
    {16694, "Connecting..."},
    {16695, "Connected"},
    {16696, "Registration failed."},
    {16697, "Remote access is ready."},
    {16698, "External address:"},
    {16699, "Web addresses:"},
    {16733, "The cloud server reported an error."},
    {16734, "Please check the network settings."},
    {16735, "Cloud service is reachable."},
    {16736, "The Internet is not reachable."},
    {16931, "People Counting"},
    {16932, "Queue Length"},
    {17133, "ScanHarbor Server"},
    {17237, "Speed Violation"},
    {18025, "Occupancy"},
    {18241, "Social Distancing"},
    {18338, "Mask Missing"},
    // For tests of the caller's handling: an empty text and one that is too long.
    {19998, ""},
    {19999, kOverlong.c_str()},
};

// Derived from the array size, so adding an entry needs no other change.
const size_t kLanguageTextCount = sizeof kLanguageTexts / sizeof kLanguageTexts[0];
