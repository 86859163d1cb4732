// The hour and text selections of a heatmap request.
#pragma once

// "hours=": comma-separated hours, each distinct piece counted once; the pieces' bits are
// added (not or-ed): n <= 0 adds bit 0, 0 < n < 23 bit n, n >= 23 bit 23. Missing or empty:
// every bit.
unsigned int HeatmapHourMask(const char* text);
// "text=": the i-th comma-separated piece sets bit i when its number is at least 1. Missing or
// empty: every bit.
unsigned int HeatmapTextMask(const char* text);
