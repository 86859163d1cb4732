/*
 * Turns a heatmap request's comma-separated hour and text selections into 32-bit masks. A missing
 * or empty value selects every bit.
 */
#include "server/live/HeatmapRequest.h"

#include <cstdlib>

#include "compat/strings/CStringList.h"
#include "compat/strings/CStringTokenizer.h"

unsigned int HeatmapHourMask(const char* text) {
  if (!text || !*text) return 0xFFFFFFFFu;
  CStringList pieces;
  // The final 1 asks the tokenizer for each distinct piece once; the text mask below passes 0 and
  // keeps every piece.
  CStringTokenizer::Explode(pieces, text, ",", 0, 1);
  unsigned int mask = 0;
  for (POSITION at = pieces.GetHeadPosition(); at;) {
    const long n = strtol(pieces.GetNext(at), nullptr, 10);
    // Bits are summed rather than or-ed. Hours above 23 share bit 23, and hours of 0 or less share
    // bit 0.
    mask += n <= 0 ? 1u : n < 23 ? 1u << n : 1u << 23;
  }
  return mask;
}

unsigned int HeatmapTextMask(const char* text) {
  if (!text || !*text) return 0xFFFFFFFFu;
  CStringList pieces;
  CStringTokenizer::Explode(pieces, text, ",", 0, 0);
  unsigned int mask = 0;
  int i = 0;
  // Position counts every piece, matching or not, so "0,1" sets bit 1 only. Pieces after the 32nd
  // are ignored.
  for (POSITION at = pieces.GetHeadPosition(); at && i < 32; ++i) {
    if (strtol(pieces.GetNext(at), nullptr, 10) >= 1) mask |= 1u << i;
  }
  return mask;
}
