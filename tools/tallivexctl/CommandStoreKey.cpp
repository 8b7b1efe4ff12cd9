#include "AnsiCodePage.h"
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "Exceptions.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitProtectedText.h"

#include <QCommandLineParser>

namespace {

const QString ValueName = QStringLiteral("Key");

// Stores the protected key as the Key string value and reads it back the way
// the transport does; a value that would not come back byte for byte is an
// error, not a silently wrong key.
QString WriteKeyValue(const QByteArray &protectedKey, const QString &key)
{
    TRegistryStore store(RegistryRoot::LocalMachine);
    if (!store.OpenKey(ClientConfigurationKeys::Indy, true))
        throw Exception(QStringLiteral("cannot write the configuration store %1").arg(store.HivePath()));
    // One character per byte; the reader turns them back into the same bytes.
    store.WriteString(ValueName, AnsiCodePage::ToUnicode(protectedKey));
    const QString written = store.CurrentKeyName();
    store.CloseKey();

    const QByteArray readBack = GetStoredTransportKey();
    if (readBack != protectedKey || DecryptStoredKey(readBack, StoredKeyPassphrase) != key)
        throw Exception(
            QStringLiteral("the Key value written to %1 does not read back unchanged").arg(written));
    return written;
}

} // namespace

// tallivexctl store-key [--write]: the protected form of a transport key, for
// the Key value of the transport settings.
int RunStoreKeyCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("store-key");
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    parser.addPositionalArgument(
        QStringLiteral("stdin"),
        QStringLiteral("Reads a transport key as UTF-8 text on stdin (one line end after it is dropped; its "
                       "characters must exist in Windows-1252) and writes its protected form, the Key value "
                       "of the transport settings, to stdout as raw bytes without a line end."),
        QStringLiteral("< KEY"));
    const QCommandLineOption write(
        QStringLiteral("write"),
        QStringLiteral("Store it instead as the Key value under HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\"
                       "TallivexClient\\INDY, check that it reads back as the same key, and say where."));
    parser.addOption(write);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments; the key comes on stdin (see --help)"),
                         CtlUsage);

    QByteArray input = Ctl::ReadAllStdin();
    if (input.endsWith('\n'))
        input.chop(input.endsWith("\r\n") ? 2 : 1);
    QString key;
    if (!CtlCodec::DecodeUtf8(input, key))
        return Ctl::Fail(name, QStringLiteral("stdin is not UTF-8 text"));
    if (key.isEmpty())
        return Ctl::Fail(name, QStringLiteral("no key on stdin"));

    try {
        const QByteArray protectedKey = EncryptStoredKey(key, StoredKeyPassphrase);
        if (!parser.isSet(write)) {
            Ctl::WriteStdout(protectedKey);
            return CtlOk;
        }
        Ctl::PrintLine(QStringLiteral("Key written to %1").arg(WriteKeyValue(protectedKey, key)));
    } catch (const Exception &error) {
        return Ctl::Fail(name, error.Message());
    }
    return CtlOk;
}
