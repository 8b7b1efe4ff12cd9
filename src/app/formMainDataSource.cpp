// The window's two data-source connections and the server-information refresh.

#include "AnsiCodePage.h"
#include "ComObjects.h"
#include "formMain.h"
#include "unitClientConfiguration.h"
#include "unitDataSourceFactory.h"
#include "unitProtectedText.h"

#include <QFrame>
#include <QPushButton>
#include <QTabWidget>

void TfrmMain::ConfigureDataSource()
{
    const QByteArray communicationsClass = GetCommunicationsClass();
    if (communicationsClass != QByteArrayLiteral("TCPSERVER"))
        return; // no other kind of data source exists: every request then fails on its own path

    {
        TIndyServiceConfigure configuration(f_LogConfigurationFile);
        if (!configuration.isValidConfig())
            throw EConfigurationFailure(
                QStringLiteral("Badge data source connection configuration is invalid."));
    }
    f_DataSourceReadConnection = m_deps.DataSources->CreateUserObject();
    // Error raising on: with it off a failed ADD or PIN reset would look like
    // success, and the window would report an assignment nothing stored.
    f_DataSourceWriteConnection =
        m_deps.DataSources->CreateAdminObject(true, QString(), -1, QString(), QString());
}

void TfrmMain::RefreshServerInfo()
{
    // A server that cannot answer leaves the window as it was; the timer
    // tries again while the version is still unknown.
    bool refreshed = false;
    try {
        const std::shared_ptr<IServerAdmin> server = ComAs<IServerAdmin>(f_DataSourceWriteConnection);
        f_Ver = static_cast<int32_t>(server->GetServerVersion());
        f_ServerInfoPending = false;
        ApplyVisibilityRules();
        refreshed = true;
    } catch (const std::exception &) {
    }
    // Outside the guard: a failing load reaches the error box.
    if (refreshed)
        ReloadShownSchedules();
}

void TfrmMain::ApplyVisibilityRules()
{
    const int32_t v = f_Ver;
    pcOptions->setTabVisible(pcOptions->indexOf(tsMaintenance), v >= 101);
    pnlPinReset->setVisible(v >= 202);
    pcOptions->setTabVisible(pcOptions->indexOf(tsTempBadgeSchedules), v >= 302 || (v >= 203 && v <= 299));
}

IRFUsers &TfrmMain::ReadConnection() const
{
    if (!f_DataSourceReadConnection)
        throw Exception(QStringLiteral("No badge data source connection is configured."));
    return *f_DataSourceReadConnection;
}

IRFAdmin &TfrmMain::WriteConnection() const
{
    if (!f_DataSourceWriteConnection)
        throw Exception(QStringLiteral("No badge data source connection is configured."));
    return *f_DataSourceWriteConnection;
}

namespace {

// A GET reply that is already a record text: a line that starts with one of
// the record's keys.
bool IsPlainRecordText(const QString &reply)
{
    static const QLatin1StringView keys[] = {
        QLatin1StringView("badgeid="),  QLatin1StringView("qvuser="), QLatin1StringView("ntname="),
        QLatin1StringView("ntdomain="), QLatin1StringView("bc="),
    };
    for (const QStringView line : QStringView(reply).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        for (const QLatin1StringView key : keys) {
            if (trimmed.startsWith(key, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

} // namespace

QString TfrmMain::OpenGetReply(const QString &Reply, int32_t Version)
{
    // Servers of 100 and 101 protect the record. Which form a server of 200
    // sends is not fixed, so its reply is opened only when it is not already
    // a record text: both kinds of server then read the same.
    const bool protectedReply =
        Version == 100 || Version == 101 || (Version == 200 && !Reply.isEmpty() && !IsPlainRecordText(Reply));
    if (!protectedReply)
        return Reply;
    QByteArray bytes = AnsiCodePage::FromUnicode(Reply);
    const QString text = UnprotectText(bytes);
    // The single-byte copy of the reply is not left behind in memory.
    bytes.fill('\0');
    return text;
}
