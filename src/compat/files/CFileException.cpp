/*
 * Builds the exception on the heap and throws its pointer; it never returns.
 */
#include "compat/files/CFileException.h"

void CFileException::ThrowOsError(long osError, CString fileName) { throw new CFileException(osError, fileName); }
