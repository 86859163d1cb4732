// Levels of a system audit entry; an entry at the error level raises the
// unacknowledged-errors state.
#pragma once

enum tagErrorLevel { eErrorLevelInfo = 0, eErrorLevelNotice = 10, eErrorLevelWarning = 20, eErrorLevelError = 30 };
