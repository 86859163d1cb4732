/*
 * Defines the destructor and what(), which exposes the stored message's characters.
 */
#include "common/util/CException.h"

CException::~CException() {}

const char* CException::what() const noexcept { return m_message.c_str(); }
