/*
 * Thin helpers over the message server: connecting, mapping the word "reader" (in any letter case)
 * to the badge reader's channel, and reading an error's text.
 */
#include "CtlMessageServer.h"

namespace CtlMessageServer {

std::shared_ptr<IMessageServer2> Connect()
{
    return StartMessageServer();
}

QString ChannelName(const QString &text)
{
    return text.compare(QLatin1String("reader"), Qt::CaseInsensitive) == 0 ? ProxReaderChannel : text;
}

QString ErrorText(const std::exception &error)
{
    // The library's own Exception gives its message through Message(); any other exception gives
    // what() read as UTF-8.
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

} // namespace CtlMessageServer
