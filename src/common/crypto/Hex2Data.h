// Hex text to bytes, as the cipher texts and access tokens write them.
#pragma once

// n = strlen(hex) / 2 bytes (a final odd character is ignored; a null or shorter text gives
// 0 and touches nothing). Upper-case digits only: any other character, lower-case letters
// included, reads as 0. Each value is ADDED to out[i], so out must be zero-filled and hold
// at least n bytes. Returns n.
long Hex2Data(const char* hex, unsigned char* out);
