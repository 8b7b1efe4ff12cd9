#include "FormMainFixture.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

TFormMainFixture::TFormMainFixture(const QString &machineReg)
{
    qputenv("TALLIVEX_CONFIG_DIR", m_configDir.path().toLocal8Bit());
    qputenv("TALLIVEX_LOCK_DIR", m_configDir.path().toLocal8Bit());
    WriteMachineReg(machineReg);
}

TFormMainFixture::~TFormMainFixture()
{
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
    deps.Dialogs = Dialogs;
    deps.DataSources = Server.Factory();
    deps.Ticks = Clock;
    deps.TerminateApplication = [this] { ++TerminateCalls; };
    deps.ProgramFilePath = ProgramPath();
    m_window = std::make_unique<TfrmMain>(deps);
    if (show && !m_window->TerminateRequested()) {
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become active");
    }
    return *m_window;
}

void TFormMainFixture::Refresh()
{
    m_window->tmrWatchForBadgeTimer();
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
