#pragma once

#include <QString>

class QPlainTextEdit;

// The text of a multi-line field as the rest of the program and the server
// see it: lines joined by CR LF. The control itself keeps line feeds only; a
// CR LF written into it as it is would show as two line breaks.
namespace MemoText {

void SetText(QPlainTextEdit &memo, const QString &text);
QString Text(const QPlainTextEdit &memo);

} // namespace MemoText
