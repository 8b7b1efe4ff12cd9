// tallivex-admin-screenshot: takes the README's pictures of the real window.
// It starts tallivex-badge-server with its demo data on a free loopback port,
// writes a configuration store for it, opens TfrmMain in the "BR Cyan Dusk"
// style (on the offscreen platform unless another one is chosen), and grabs
// the Maintenance tab after a search with an empty filter and the Enrollment
// tab with a badge loaded, the Temporary Badge Schedules tab with a schedule
// selected, the schedule editor open on it, and the Enrollment tab after a
// badge tap into PNG files.

#include "AppComponents.h"
#include "PlatformComponents.h"
#include "TBadgeServerProcess.h"
#include "TallivexVersion.h"
#include "formMain.h"
#include "unitBadgeRules.h"
#include "unitCodecRegistry.h"
#include "unitUserListModel.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace {

// The badge shown on the Enrollment tab: one of the server's demo users.
const QString EnrolledBadge = QStringLiteral("10004");
// The demo schedule shown on the schedules tab and in the editor.
const QString ShownSchedule = QStringLiteral("Night shift");
// The server version of the pictures: one whose welcome offers schedules.
const QString ServerVersion = QStringLiteral("2.9");
// The badge tapped at the reader (a standard 26-bit badge, facility 13), its
// number as the window shows it, and the user it is enrolled for.
constexpr uint64_t TappedCard = 0x1A2B3C;
const QString TappedBadge = QStringLiteral("00000000001A2B3C");

void Fail(const QString &message)
{
    std::fprintf(stderr, "tallivex-admin-screenshot: %s\n", qPrintable(message));
}

// No box may appear while the pictures are taken: each one is noted and
// answered with Cancel, and the program then fails with its text.
class TNotedDialogs final : public IDialogProvider
{
public:
    QStringList Boxes;
    // Where the next form's picture goes; a form without one is a surprise.
    QString NextFormPicture;
    bool FormSaved = false;

    int MessageBox(const QString &, const QString &text, TMsgDlgType, TMsgDlgButtons,
                   std::optional<TMsgDlgBtn>, int) override
    {
        Boxes.append(text);
        return mrCancel;
    }
    void InformationBox(const QString &, const QString &text) override { Boxes.append(text); }
    bool InputBox(const QString &, const QString &prompt, QString &, QChar) override
    {
        Boxes.append(prompt);
        return false;
    }
    void ErrorBox(const QString &text) override { Boxes.append(text); }
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons) override
    {
        Boxes.append(text);
        return mrCancel;
    }
    // Shows the form without a modal loop, takes its picture and cancels it.
    int ShowModal(QDialog &form) override
    {
        if (NextFormPicture.isEmpty()) {
            Boxes.append(form.windowTitle());
            return QDialog::Rejected;
        }
        form.show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        FormSaved = SavePicture(form, std::exchange(NextFormPicture, QString()));
        form.reject();
        return QDialog::Rejected;
    }

    static bool SavePicture(QWidget &widget, const QString &path);
};

bool WriteStore(const QString &folder, quint16 port)
{
    // One server on the demo port, a real cipher and the ZIP container: what
    // make demo writes.
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                                        "\"CommunicationsClass\"=\"TCPSERVER\"\r\n"
                                        "\"ConnectionTimeout\"=dword:00000002\r\n"
                                        "\"ReplyTimeout\"=dword:0000000a\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\r\n"
                                        "\"EnabledServerIDs\"=\"DEMO\"\r\n"
                                        "\"DEMO\"=\"127.0.0.1\"\r\n"
                                        "\"Port\"=dword:%1\r\n"
                                        "\"CompressionClass\"=\"VCLZIP\"\r\n"
                                        "\"EncryptionClass\"=\"RIJNDAEL256\"\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM]\r\n"
                                        "\"factory\"=\"%2\"\r\n")
                             .arg(port, 8, 16, QLatin1Char('0'))
                             .arg(BadgeRulesProgID);
    QFile file(QDir(folder).filePath(QStringLiteral("machine.reg")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0;
}

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The window as the administrator's active window, so that focus moves; the
// status display takes the activation with it when it hides.
void Activate(QWidget &window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    Settle();
}

bool TNotedDialogs::SavePicture(QWidget &widget, const QString &path)
{
    Settle();
    const QPixmap picture = widget.grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        Fail(QStringLiteral("cannot write %1").arg(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

bool Save(TfrmMain &window, const QString &path)
{
    return TNotedDialogs::SavePicture(window, path);
}

int Run(const QString &outDir, const QString &serverBinary)
{
    QTemporaryDir state;
    if (!state.isValid() || !QDir().mkpath(outDir)) {
        Fail(QStringLiteral("cannot create the folders"));
        return 1;
    }
    qputenv("TALLIVEX_CONFIG_DIR", state.path().toLocal8Bit());
    qputenv("TALLIVEX_LOCK_DIR", state.path().toLocal8Bit());

    // The reference server with the demo data; stopped when this object goes.
    TBadgeServerProcess server(TBadgeServerProcess::ErrorOutput::Discard);
    QString error;
    if (!server.Start(serverBinary,
                      {QStringLiteral("--quiet"), QStringLiteral("--db"),
                       state.filePath(QStringLiteral("badges.sqlite")), QStringLiteral("--seed-demo"),
                       QStringLiteral("--server-version"), ServerVersion},
                      error)) {
        Fail(QStringLiteral("the badge server %1 did not start: %2").arg(serverBinary, error));
        return 1;
    }
    if (!WriteStore(state.path(), server.Port())) {
        Fail(QStringLiteral("cannot write the configuration store"));
        return 1;
    }

    // The tapped badge's user, enrolled as an administrator would.
    QProcess enroll;
    // Its "server up" notice is not for the desktop this may run on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    enroll.setProcessEnvironment(environment);
    enroll.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tallivexctl"),
                 {QStringLiteral("enroll"), TappedBadge, QStringLiteral("--user"), QStringLiteral("ktaylor"),
                  QStringLiteral("--domain"), QStringLiteral("CORP")});
    if (!enroll.waitForFinished(30000) || enroll.exitCode() != 0) {
        Fail(QStringLiteral("tallivexctl enroll failed: ") + QString::fromUtf8(enroll.readAllStandardError()));
        return 1;
    }

    RegisterAllCodecs();
    RegisterPlatformComponents();
    RegisterAppComponents();
    RegisterBadgeScanComponents();
    if (!ApplyVisualStyle(*qApp)) {
        Fail(QStringLiteral("the visual style did not apply"));
        return 1;
    }

    auto dialogs = std::make_shared<TNotedDialogs>();
    TfrmMainDependencies deps;
    deps.Dialogs = dialogs;
    // Taps are handed to CardRead below: no badge-tap thread that would meet
    // the desktop's own message server.
    deps.BadgeTaps = false;
    TfrmMain window(deps);
    if (window.TerminateRequested()) {
        Fail(QStringLiteral("the window ended during start-up: ") + dialogs->Boxes.join(u' '));
        return 1;
    }
    window.show();
    Activate(window);
    // What the window's first timer tick does.
    window.RefreshServerInfo();

    // The Maintenance tab after a search with an empty filter.
    window.pcOptions->setCurrentWidget(window.tsMaintenance);
    window.edtUserNameFilter->clear();
    window.edtUserNameFilter->setFocus(Qt::OtherFocusReason);
    window.btnUserNameSearchClick();
    if (window.ResultsModel()->rowCount() == 0) {
        Fail(QStringLiteral("the search found no users") + dialogs->Boxes.join(u' '));
        return 1;
    }
    Activate(window);
    QTreeView *list = window.lbUserSearchResults;
    list->setFocus(Qt::OtherFocusReason);
    list->selectionModel()->setCurrentIndex(window.ResultsModel()->index(1, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!Save(window, QDir(outDir).filePath(QStringLiteral("admin-maintenance.png"))))
        return 1;

    // The Enrollment tab: a badge typed and the field left, so that it loads.
    window.pcOptions->setCurrentWidget(window.tsEnrollment);
    Activate(window);
    window.edtBadgeIDNumber->setFocus(Qt::OtherFocusReason);
    Settle();
    window.edtBadgeIDNumber->setText(EnrolledBadge);
    window.edtUserName->setFocus(Qt::TabFocusReason);
    Settle();

    if (window.CurrentBadgeIDNumber() != EnrolledBadge || window.edtUserName->text().isEmpty()) {
        Fail(QStringLiteral("badge %1 did not load: %2").arg(EnrolledBadge, window.StatusText()));
        return 1;
    }
    if (!Save(window, QDir(outDir).filePath(QStringLiteral("admin-enrollment.png"))))
        return 1;

    // The schedules tab: a demo schedule selected, its badges loaded, and the
    // badge of the Enrollment tab ready to be added.
    window.pcOptions->setCurrentWidget(window.tsTempBadgeSchedules);
    Activate(window);
    const QList<QTreeWidgetItem *> nodes = window.tvSchedules->findItems(ShownSchedule, Qt::MatchExactly);
    if (nodes.isEmpty()) {
        Fail(QStringLiteral("the demo schedule \"%1\" is not listed").arg(ShownSchedule));
        return 1;
    }
    window.tvSchedules->setFocus(Qt::OtherFocusReason);
    window.tvSchedules->setCurrentItem(nodes.first());
    if (window.lbBadgeIDs->count() == 0 || !window.sbAddBadgeToSchedule->isEnabled()) {
        Fail(QStringLiteral("the badges of \"%1\" did not load").arg(ShownSchedule));
        return 1;
    }
    window.lbBadgeIDs->item(0)->setSelected(true);
    if (!Save(window, QDir(outDir).filePath(QStringLiteral("admin-schedules.png"))))
        return 1;

    // The schedule editor as a double click opens it.
    dialogs->NextFormPicture = QDir(outDir).filePath(QStringLiteral("admin-schedule-dialog.png"));
    window.tvSchedulesDblClick();
    if (!dialogs->FormSaved) {
        Fail(QStringLiteral("the schedule editor did not open"));
        return 1;
    }

    // The Enrollment tab after a tap: CardRead on a thread of its own, as
    // the badge-tap thread runs it, and the look-up it posts handled.
    window.pcOptions->setCurrentWidget(window.tsEnrollment);
    Activate(window);
    QString tapFailure;
    std::thread tap([&] {
        try {
            window.CardRead(26, TappedCard);
        } catch (const std::exception &failure) {
            tapFailure = QString::fromLocal8Bit(failure.what());
        }
    });
    tap.join();
    QCoreApplication::sendPostedEvents(&window);
    Settle();
    if (window.CurrentBadgeIDNumber() != TappedBadge || window.edtUserName->text().isEmpty()) {
        Fail(QStringLiteral("the tapped badge did not load: %1 %2").arg(tapFailure, window.StatusText()));
        return 1;
    }
    if (!Save(window, QDir(outDir).filePath(QStringLiteral("admin-badge-tap.png"))))
        return 1;

    if (!dialogs->Boxes.isEmpty()) {
        Fail(QStringLiteral("a box appeared: ") + dialogs->Boxes.join(u' '));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tallivex-admin"));
    QApplication::setWindowIcon(ProgramIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Takes the README's pictures of the Administrator window: starts tallivex-badge-server with its demo "
        "data on a free loopback port, writes a configuration store for it in a temporary folder, and saves "
        "the Maintenance tab after a search (admin-maintenance.png), the Enrollment tab with a badge "
        "loaded (admin-enrollment.png), the Temporary Badge Schedules tab with a schedule selected "
        "(admin-schedules.png), the schedule editor open on it (admin-schedule-dialog.png) and the Enrollment "
        "tab after a badge tap (admin-badge-tap.png). Runs on the "
        "offscreen platform unless QT_QPA_PLATFORM says otherwise."));
    parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));
    parser.addOption(version);
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Folder for the PNG files. Default: docs."),
                                 QStringLiteral("DIR"), QStringLiteral("docs"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The tallivex-badge-server program. Default: the one beside this program."),
        QStringLiteral("PATH"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/tallivex-badge-server"));
    parser.addOptions({out, server});
    if (!parser.parse(QCoreApplication::arguments())) {
        Fail(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs("tallivex-admin-screenshot " TALLIVEX_VERSION "\n", stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Fail(QStringLiteral("unexpected argument '%1' (see --help)")
                 .arg(parser.positionalArguments().first()));
        return 2;
    }
    return Run(parser.value(out), parser.value(server));
}
