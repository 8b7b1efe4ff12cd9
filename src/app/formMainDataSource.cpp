// The window's two data-source connections and the server-information refresh.

#include "ComObjects.h"
#include "formMain.h"
#include "unitClientConfiguration.h"
#include "unitDataSourceFactory.h"
#include "unitProtocolRules.h"

#include <QFrame>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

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

namespace {

// One exchange that teaches the window the server's protocol version.
auto ServerVersionCall(std::shared_ptr<IRFAdmin> connection)
{
    return
        [connection = std::move(connection)] { return ComAs<IServerAdmin>(connection)->GetServerVersion(); };
}

} // namespace

void TfrmMain::RefreshServerInfo()
{
    // A server that cannot answer leaves the window as it was; the timer
    // tries again while the version is still unknown.
    bool refreshed = false;
    try {
        ApplyServerVersion(m_serverCalls->Wait(ServerVersionCall(f_DataSourceWriteConnection)));
        refreshed = true;
    } catch (const std::exception &) {
    }
    // Outside the guard: a failing load reaches the error box.
    if (refreshed)
        ReloadShownSchedules();
}

void TfrmMain::StartServerInfoRefresh()
{
    // One refresh at a time, and none while a workflow waits on its own call.
    if (m_refreshRunning || m_serverCalls->Waiting() || !f_DataSourceWriteConnection)
        return;
    m_refreshRunning = true;
    m_serverCalls->Start(ServerVersionCall(f_DataSourceWriteConnection),
                         [this](const TServerCallResult<uint32_t> &version) {
                             m_refreshRunning = false;
                             if (version.Succeeded())
                                 Guarded([&] {
                                     ApplyServerVersion(version.Value());
                                     ReloadShownSchedules();
                                 });
                         });
}

void TfrmMain::ApplyServerVersion(uint32_t Version)
{
    f_Ver = static_cast<int32_t>(Version);
    f_ServerInfoPending = false;
    ApplyVisibilityRules();
}

void TfrmMain::ApplyVisibilityRules()
{
    const TProtocolRules rules(static_cast<uint32_t>(std::max(f_Ver, 0)));
    pcOptions->setTabVisible(pcOptions->indexOf(tsMaintenance), rules.ShowsMaintenanceTab());
    pnlPinReset->setVisible(rules.ShowsPinReset());
    pcOptions->setTabVisible(pcOptions->indexOf(tsTempBadgeSchedules), rules.ShowsSchedulesTab());
}

std::shared_ptr<IRFUsers> TfrmMain::ReadConnection() const
{
    if (!f_DataSourceReadConnection)
        throw Exception(QStringLiteral("No badge data source connection is configured."));
    return f_DataSourceReadConnection;
}

std::shared_ptr<IRFAdmin> TfrmMain::WriteConnection() const
{
    if (!f_DataSourceWriteConnection)
        throw Exception(QStringLiteral("No badge data source connection is configured."));
    return f_DataSourceWriteConnection;
}
