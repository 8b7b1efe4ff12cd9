#pragma once

#include <QString>

// Stands in for the debugger output strings: the "tallivex.debugger" logging
// category, off unless QT_LOGGING_RULES turns its debug level on.
void OutputDebugString(const QString &Text);
