#include "unitMemoText.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace MemoText {

void SetText(QPlainTextEdit &memo, const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo.setPlainText(lines);
}

QString Text(const QPlainTextEdit &memo)
{
    // Block by block rather than toPlainText, which turns no-break spaces
    // into plain ones: the text goes back to the server as it was typed.
    QStringList lines;
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    QString text = lines.join(QStringLiteral("\r\n"));
    // A line break inside a paragraph (Shift+Enter) is a line end too.
    text.replace(QChar(QChar::LineSeparator), QStringLiteral("\r\n"));
    return text;
}

} // namespace MemoText
