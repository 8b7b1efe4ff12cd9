/*
 * Builds a TfrmMain for tests and drives it the way an administrator would. The constructor points
 * the process's configuration and lock folders at a fresh temporary folder and writes the hive
 * there. A test may then change the public fields, and must call Open before any helper, since
 * each helper dereferences m_window. Open wires those fields into the window, and the helpers
 * type, tab, search and click through Qt's test events.
 */
#include "FormMainFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

// Environment and hive are in place before Open builds the window, and each fixture gets a store
// and a lock of its own.
TFormMainFixture::TFormMainFixture(const QString &machineReg)
{
    qputenv("TALLIVEX_CONFIG_DIR", m_configDir.path().toLocal8Bit());
    qputenv("TALLIVEX_LOCK_DIR", m_configDir.path().toLocal8Bit());
    WriteMachineReg(machineReg);
}

TFormMainFixture::~TFormMainFixture()
{
    // Destroyed in the body, before any member goes, so the window's tear-down still finds the
    // server, the script, the clock and both folders.
    m_window.reset();
}

QString TFormMainFixture::DefaultMachineReg()
{
    return QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                          "\"CommunicationsClass\"=\"TCPSERVER\"\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\r\n"
                          "\"EnabledServerIDs\"=\"MAIN\"\r\n"
                          "\"MAIN\"=\"127.0.0.1\"\r\n");
}

void TFormMainFixture::WriteMachineReg(const QString &text)
{
    QFile file(m_configDir.filePath(QStringLiteral("machine.reg")));
    // Truncate makes a rewrite replace the earlier hive instead of mixing with it; a folder that
    // cannot be written stops the run.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the test configuration");
    file.write(text.toUtf8());
}

QString TFormMainFixture::ProgramPath() const
{
    return m_programDir.filePath(QStringLiteral("tallivex-admin"));
}

TfrmMain &TFormMainFixture::Open(bool show)
{
    TfrmMainDependencies deps;
    // The wrapper shares the script object, so expectations queued on Dialogs after Open still
    // reach the window.
    deps.Dialogs = std::make_shared<TAbortingDialogs>(Dialogs);
    deps.DataSources = DataSources ? DataSources : Server.Factory();
    deps.Ticks = Clock;
    // Counts termination requests instead of ending the process; the lambda holds this, which
    // stays valid because the destructor removes the window first.
    deps.TerminateApplication = [this] { ++TerminateCalls; };
    deps.ProgramFilePath = ProgramPath();
    deps.BadgeTaps = BadgeTaps;
    deps.Notices = Notices;
    deps.CompleteHiddenTabsAfterFirstPaint = CompleteHiddenTabsAfterFirstPaint;
    m_window = std::make_unique<TfrmMain>(deps);
    // A window that asked to terminate while it was being built is not shown; waiting for
    // activation lets focus moves and key clicks land as they would by hand, and a failed wait
    // only warns.
    if (show && !m_window->TerminateRequested()) {
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become active");
    }
    return *m_window;
}

bool TFormMainFixture::Refresh()
{
    m_window->tmrWatchForBadgeTimer();
    // qWaitFor keeps processing events while it polls, so the refresh's answer can be applied
    // during the wait.
    if (QTest::qWaitFor([this] { return !m_window->ServerInfoRefreshRunning(); }, 30000))
        return true;
    qWarning("the server-information refresh did not report back within 30 s");
    return false;
}

void TFormMainFixture::Close()
{
    m_window->close();
}

void TFormMainFixture::TypeBadge(const QString &badge, bool leave)
{
    QLineEdit *field = m_window->edtBadgeIDNumber;
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    // An empty badge is typed as Delete, because key clicks of an empty string would leave the
    // selected old text in place.
    if (badge.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, badge);
    if (leave)
        Leave();
}

void TFormMainFixture::Leave()
{
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : m_window.get(), Qt::Key_Tab);
}

void TFormMainFixture::Search(const QString &filter)
{
    m_window->pcOptions->setCurrentWidget(m_window->tsMaintenance);
    m_window->edtUserNameFilter->setFocus(Qt::MouseFocusReason);
    m_window->edtUserNameFilter->setText(filter);
    QTest::keyClick(m_window->edtUserNameFilter, Qt::Key_Return);
}

void TFormMainFixture::EditRow(int row)
{
    QTreeView *list = m_window->lbUserSearchResults;
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The fake clock moves on 5000 ticks before the click; sendPostedEvents then delivers only the
    // events posted to the window object itself.
    Clock->Now += 5000;
    QTest::mouseClick(m_window->btnEdit, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(m_window.get());
}

void TFormMainFixture::TypeUserName(const QString &name)
{
    m_window->edtUserName->setFocus(Qt::MouseFocusReason);
    m_window->edtUserName->selectAll();
    QTest::keyClick(m_window->edtUserName, Qt::Key_Delete);
    QTest::keyClicks(m_window->edtUserName, name);
}

void TFormMainFixture::TypeDomain(const QString &domain)
{
    QComboBox *box = m_window->cboDomain;
    box->setFocus(Qt::MouseFocusReason);
    box->lineEdit()->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, domain);
}
