// Big-endian packing of integers into byte fields.
#pragma once

void PackIntInto2Bytes(unsigned char* out, unsigned int value);  // low 16 bits, big-endian
void PackIntInto4Bytes(unsigned char* out, unsigned int value);  // 32 bits, big-endian
unsigned int ReadIntFrom2Bytes(unsigned char* in);
unsigned int ReadIntFrom4Bytes(unsigned char* in);
// Eight values, one byte each, in argument order.
void PackIntInto8Bytes(unsigned char* out, unsigned int b0, unsigned int b1, unsigned int b2, unsigned int b3,
                       unsigned int b4, unsigned int b5, unsigned int b6, unsigned int b7);
// '=', CR, LF at out + position; position advances by 3.
void AppendQuotedPrintableLineBreak(char* out, int& position);
