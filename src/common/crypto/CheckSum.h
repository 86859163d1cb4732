// The byte sum that frames and recording index records carry as their check value.
#pragma once

// Sum of the bytes (modulo 2^32, as the u32 check fields hold it); 0 for a null buffer or
// length 0.
int CheckSum(unsigned char* data, unsigned int length);
