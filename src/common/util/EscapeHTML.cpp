/*
 * Builds the escaped copy in a standard string one character at a time, then converts it to
 * CString once.
 */
#include "common/util/EscapeHTML.h"

#include <string>

CString EscapeHTML(const CString& text) {
  std::string out;
  for (int i = 0; i < text.GetLength(); ++i) {
    char c = text[i];
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return CString(out.c_str());
}
