#include "formMain.h"

#include "LoggingComponents.h"
#include "RegionalText.h"
#include "WTSAPI_EXT.h"
#include "unitDataSourceFactory.h"
#include "unitIndyEncryptor.h"
#include "unitLoggingBridge.h"
#include "unitScheduleTable.h"
#include "unitTQVUser.h"
#include "unitThreadedStringList.h"
#include "unitTickSource.h"
#include "unitUserListModel.h"
#include "unitVisualStyle.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

Q_LOGGING_CATEGORY(lcWindow, "tallivex.window", QtInfoMsg)
// One debug line per start-up step, so that a trace shows where start-up spends its time.
Q_LOGGING_CATEGORY(lcStartup, "tallivex.window.startup", QtInfoMsg)

const QString UnitName = QStringLiteral("formMain");

// The search button's glyph (image 0 of the window's button images).
QIcon SearchGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x7f, 0xe6, 0xec), 2));
    painter.drawEllipse(QRectF(2, 2, 8, 8));
    painter.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    painter.end();
    return QIcon(pixmap);
}

// The second status panel: 900 pixels wide by design, but never wider than
// the window leaves it.
class TStatusPanel final : public QLabel
{
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return QSize(900, QLabel::sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }
};

} // namespace

// --- TBadgeReadyEvent --------------------------------------------------------

TBadgeReadyEvent::TBadgeReadyEvent(std::unique_ptr<TQVUser> user) : QEvent(EventType), m_user(std::move(user))
{}

TBadgeReadyEvent::~TBadgeReadyEvent() = default;

std::unique_ptr<TQVUser> TBadgeReadyEvent::TakeUser()
{
    return std::move(m_user);
}

// --- Construction and start-up -----------------------------------------------

TfrmMain::TfrmMain(TfrmMainDependencies dependencies, QWidget *parent)
    : QMainWindow(parent), m_deps(std::move(dependencies))
{
    if (!m_deps.Dialogs)
        m_deps.Dialogs = std::make_shared<TBRXDialogProvider>();
    if (!m_deps.DataSources)
        m_deps.DataSources = CreateTCPDataSourceFactory();
    if (!m_deps.Ticks)
        m_deps.Ticks = CreateSystemTickSource();
    if (!m_deps.TerminateApplication) {
        m_deps.TerminateApplication = [] {
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
    if (m_deps.ProgramFilePath.isEmpty())
        m_deps.ProgramFilePath = TbrxInstanceControl::ProgramFilePath();

    CreateControls();
    ConnectControls();
    qApp->installEventFilter(this);
    // After the window's own filter: input that arrives during a wait must
    // reach neither the controls nor the window-wide keys.
    m_serverCalls = std::make_unique<TServerCalls>();
    qCDebug(lcStartup, "controls created");

    // The window's design is loaded: the single-instance control runs before
    // the start-up sequence.
    if (m_deps.SingleInstance) {
        try {
            brxInstanceControl1 = new TbrxInstanceControl(this, this);
            brxInstanceControl1->Loaded();
        } catch (const std::exception &error) {
            // Without a usable lock the program still runs, only unguarded.
            qCWarning(lcWindow, "Single-instance control unavailable: %s", qUtf8Printable(ErrorText(error)));
        }
    }

    qCDebug(lcStartup, "single-instance control done");

    // A second copy ends without running the start-up: it would otherwise show
    // the status display and take over what belongs to the running copy.
    if (!f_TerminateRequested)
        FormCreate();
}

TfrmMain::~TfrmMain()
{
    m_destroying = true;
    qApp->removeEventFilter(this);
    // Without a close query before (a second copy, SIGTERM) the badge-tap
    // thread still runs; it uses what tear-down releases. Waiting for it lets
    // messages run, so it ends while the window is still whole.
    StopBadgeTapThread();
    // Calls still running are abandoned first: none may report back into
    // a window that is going away.
    m_serverCalls.reset();
    FormDestroy();
}

void TfrmMain::CreateControls()
{
    setObjectName(QStringLiteral("frmMain"));
    // Resizable, but without a maximise box. Set while the window has no
    // children yet: new flags re-parent the window, which polishes every
    // control under it again.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) &
                   ~Qt::WindowMaximizeButtonHint);
    // Client area 624 x 372, which is also the smallest the frame allows,
    // centred on the screen.
    resize(624, 372);
    setMinimumSize(624, 372);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));

    pcOptions = new QTabWidget(this);
    pcOptions->setObjectName(QStringLiteral("pcOptions"));
    setCentralWidget(pcOptions);

    tsEnrollment = new QWidget;
    tsEnrollment->setObjectName(QStringLiteral("tsEnrollment"));
    tsMaintenance = new QWidget;
    tsMaintenance->setObjectName(QStringLiteral("tsMaintenance"));
    // Filled by the schedules tab; shown only for servers that have schedules.
    tsTempBadgeSchedules = new QWidget;
    tsTempBadgeSchedules->setObjectName(QStringLiteral("tsTempBadgeSchedules"));
    pcOptions->addTab(tsEnrollment, QStringLiteral("Enrollment"));
    pcOptions->addTab(tsMaintenance, QStringLiteral("Maintenance"));
    pcOptions->addTab(tsTempBadgeSchedules, QStringLiteral("Temporary Badge Schedules"));

    CreateEnrollmentTab();
    // The results model exists from the start: start-up hands it the cache.
    m_resultsModel = new TUserListModel(this);
    if (!m_deps.CompleteHiddenTabsAfterFirstPaint) {
        CreateMaintenanceTab();
        CreateSchedulesTab();
        m_hiddenTabsComplete = true;
    }

    stbStatus = new QStatusBar(this);
    stbStatus->setObjectName(QStringLiteral("stbStatus"));
    stbStatusPanel0 = new QLabel(stbStatus);
    stbStatusPanel0->setObjectName(QStringLiteral("stbStatusPanel0"));
    stbStatusPanel0->setFixedWidth(250);
    stbStatusPanel1 = new TStatusPanel(stbStatus);
    stbStatusPanel1->setObjectName(QStringLiteral("stbStatusPanel1"));
    stbStatusPanel1->setMaximumWidth(900);
    stbStatusPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stbStatus->addWidget(stbStatusPanel0);
    stbStatus->addWidget(stbStatusPanel1, 1);
    setStatusBar(stbStatus);

    tmrWatchForBadge = new QTimer(this);
    tmrWatchForBadge->setObjectName(QStringLiteral("tmrWatchForBadge"));
    tmrWatchForBadge->setInterval(500);
}

void TfrmMain::CreateEnrollmentTab()
{
    lblBadgeIDNumber = new QLabel(QStringLiteral("Badge &ID Number"), tsEnrollment);
    lblBadgeIDNumber->setObjectName(QStringLiteral("lblBadgeIDNumber"));
    edtBadgeIDNumber = new QLineEdit(tsEnrollment);
    edtBadgeIDNumber->setObjectName(QStringLiteral("edtBadgeIDNumber"));
    edtBadgeIDNumber->setMaxLength(50);
    lblBadgeIDNumber->setBuddy(edtBadgeIDNumber);

    lblUserName = new QLabel(QStringLiteral("Windows User &Name"), tsEnrollment);
    lblUserName->setObjectName(QStringLiteral("lblUserName"));
    edtUserName = new QLineEdit(tsEnrollment);
    edtUserName->setObjectName(QStringLiteral("edtUserName"));
    edtUserName->setMaxLength(50);
    lblUserName->setBuddy(edtUserName);

    lblDomain = new QLabel(QStringLiteral("Windows &Domain"), tsEnrollment);
    lblDomain->setObjectName(QStringLiteral("lblDomain"));
    cboDomain = new QComboBox(tsEnrollment);
    cboDomain->setObjectName(QStringLiteral("cboDomain"));
    // Made editable by handing it a line edit, which is what setEditable(true)
    // does too, without building the drop-down list now (it is built when it
    // first opens) and without laying out and polishing the box before the
    // window is complete. The line edit comes with a bare completer, so that
    // the box builds none over its list only for it to be dropped below.
    auto *domainEdit = new QLineEdit(cboDomain);
    domainEdit->setPalette(cboDomain->palette());
    domainEdit->setCompleter(new QCompleter(domainEdit));
    cboDomain->setLineEdit(domainEdit);
    cboDomain->setInsertPolicy(QComboBox::NoInsert);
    cboDomain->lineEdit()->setMaxLength(50);
    // Typing in the box must not pick a list entry on its own.
    cboDomain->setCompleter(nullptr);
    lblDomain->setBuddy(cboDomain);

    pnlPinReset = new QFrame(tsEnrollment);
    pnlPinReset->setObjectName(QStringLiteral("pnlPinReset"));
    cbForcePinReset = new QCheckBox(QStringLiteral("Remove PIN to force enrollment"), pnlPinReset);
    cbForcePinReset->setObjectName(QStringLiteral("cbForcePinReset"));
    auto *pinLayout = new QHBoxLayout(pnlPinReset);
    pinLayout->setContentsMargins(0, 0, 0, 0);
    pinLayout->addWidget(cbForcePinReset);
    pinLayout->addStretch(1);

    btnSave = new QPushButton(QStringLiteral("&Save"), tsEnrollment);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setDefault(true);
    btnSave->setAutoDefault(false);

    auto *grid = new QGridLayout(tsEnrollment);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(lblBadgeIDNumber, 0, 0);
    grid->addWidget(edtBadgeIDNumber, 0, 1);
    grid->addWidget(lblUserName, 1, 0);
    grid->addWidget(edtUserName, 1, 1);
    grid->addWidget(lblDomain, 2, 0);
    grid->addWidget(cboDomain, 2, 1);
    grid->addWidget(pnlPinReset, 3, 1);
    grid->setRowStretch(4, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    grid->addLayout(buttons, 5, 0, 1, 3);
    grid->setColumnMinimumWidth(1, 260);
    grid->setColumnStretch(2, 1);

    // The state at start: only the badge field is open.
    lblUserName->setEnabled(false);
    edtUserName->setEnabled(false);
    lblDomain->setEnabled(false);
    cboDomain->setEnabled(false);
    pnlPinReset->hide();
    cbForcePinReset->setEnabled(false);
    cbForcePinReset->setChecked(false);
    btnSave->setEnabled(false);

    setTabOrder(edtBadgeIDNumber, edtUserName);
    setTabOrder(edtUserName, cboDomain);
    setTabOrder(cboDomain, cbForcePinReset);
    setTabOrder(cbForcePinReset, btnSave);
}

void TfrmMain::CreateMaintenanceTab()
{
    Label1 = new QLabel(QStringLiteral("User Name Filter"), tsMaintenance);
    Label1->setObjectName(QStringLiteral("Label1"));
    edtUserNameFilter = new QLineEdit(tsMaintenance);
    edtUserNameFilter->setObjectName(QStringLiteral("edtUserNameFilter"));
    edtUserNameFilter->setMaxLength(513);
    QAction *search = edtUserNameFilter->addAction(SearchGlyph(), QLineEdit::TrailingPosition);
    search->setObjectName(QStringLiteral("btnUserNameSearch"));
    search->setToolTip(QStringLiteral("Search"));
    connect(search, &QAction::triggered, this, [this] { Guarded([this] { btnUserNameSearchClick(); }); });
    Label1->setBuddy(edtUserNameFilter);

    Label2 = new QLabel(QStringLiteral("Results"), tsMaintenance);
    Label2->setObjectName(QStringLiteral("Label2"));
    lbUserSearchResults = new QTreeView(tsMaintenance);
    lbUserSearchResults->setObjectName(QStringLiteral("lbUserSearchResults"));
    lbUserSearchResults->setModel(m_resultsModel);
    lbUserSearchResults->setRootIsDecorated(false);
    lbUserSearchResults->setItemsExpandable(false);
    // One height for every row: the view then lays out any number of rows
    // without measuring them.
    lbUserSearchResults->setUniformRowHeights(true);
    lbUserSearchResults->setAllColumnsShowFocus(true);
    lbUserSearchResults->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbUserSearchResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    lbUserSearchResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbUserSearchResults->setSortingEnabled(false);
    lbUserSearchResults->header()->setSectionsClickable(false);
    lbUserSearchResults->header()->setSectionsMovable(false);
    lbUserSearchResults->header()->setStretchLastSection(false);
    {
        // The view lays itself out when it is first shown: told of each width
        // now, it would lay out its hidden page once more before the window's
        // first paint.
        const QSignalBlocker quiet(lbUserSearchResults->header());
        lbUserSearchResults->setColumnWidth(TUserListModel::ColBadgeID, 150);
        lbUserSearchResults->setColumnWidth(TUserListModel::ColNTName, 200);
        lbUserSearchResults->setColumnWidth(TUserListModel::ColNTDomain, 200);
    }
    Label2->setBuddy(lbUserSearchResults);

    btnEdit = new QPushButton(QStringLiteral("Edit"), tsMaintenance);
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnEdit->setAutoDefault(false);
    btnEdit->setEnabled(false);
    btnDelete = new QPushButton(QStringLiteral("Delete"), tsMaintenance);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setAutoDefault(false);
    btnDelete->setEnabled(false);

    auto *layout = new QVBoxLayout(tsMaintenance);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(6);
    layout->addWidget(Label1);
    layout->addWidget(edtUserNameFilter);
    layout->addWidget(Label2);
    layout->addWidget(lbUserSearchResults, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnEdit);
    buttons->addWidget(btnDelete);
    layout->addLayout(buttons);

    setTabOrder(edtUserNameFilter, lbUserSearchResults);
    setTabOrder(lbUserSearchResults, btnEdit);
    setTabOrder(btnEdit, btnDelete);
}

void TfrmMain::ConnectControls()
{
    connect(edtBadgeIDNumber, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { edtBadgeIDNumberChange(edtBadgeIDNumber); }); });
    connect(edtUserName, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { edtBadgeIDNumberChange(edtUserName); }); });
    // Only the administrator's own changes of the domain count: typing, or
    // picking from the list. Writing the field does not.
    connect(cboDomain->lineEdit(), &QLineEdit::textEdited, this,
            [this] { Guarded([this] { cboDomainChange(); }); });
    connect(cboDomain, &QComboBox::activated, this, [this] { Guarded([this] { cboDomainChange(); }); });
    // A domain picked from the list is written whole, however long: the box
    // itself would cut it to the typing limit. (Before "activated" marks the change.)
    connect(cboDomain, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            SetDomainField(cboDomain->itemText(index));
    });
    connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
    connect(pcOptions, &QTabWidget::currentChanged, this, [this] { Guarded([this] { pcOptionsChange(); }); });
    connect(tmrWatchForBadge, &QTimer::timeout, this,
            [this] { Guarded([this] { tmrWatchForBadgeTimer(); }); });
    if (m_hiddenTabsComplete) {
        ConnectMaintenanceTab();
        ConnectSchedulesTab();
    }
}

void TfrmMain::ConnectMaintenanceTab()
{
    connect(btnEdit, &QPushButton::clicked, this, [this] { Guarded([this] { btnEditClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Guarded([this] { btnDeleteClick(); }); });
    connect(lbUserSearchResults->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guarded([this] { UpdateResultButtons(); }); });
}

void TfrmMain::CompleteHiddenTabs()
{
    if (m_hiddenTabsComplete)
        return;
    m_hiddenTabsComplete = true;
    // Their pages are hidden and empty until now; nothing else of the
    // window has touched their controls.
    CreateMaintenanceTab();
    CreateSchedulesTab();
    ConnectMaintenanceTab();
    ConnectSchedulesTab();
    qCDebug(lcStartup, "hidden tabs complete");
}

void TfrmMain::FormCreate()
{
    qCDebug(lcWindow, "running the start-up sequence");
    f_ConMon = std::make_unique<TConnentionMonitor>();
    // Without columns: the first load of the schedules defines them.
    cdsSchedules = std::make_unique<TScheduleTable>();
    setWindowIcon(QApplication::windowIcon().isNull() ? ProgramIcon() : QApplication::windowIcon());

    // The status display is optional: any failure means none for the run.
    try {
        f_Status = CreateStatusDisplay();
        f_Status->Set_AllowCancel(OleFalse);
        f_Status->Set_StayOnTop(OleFalse);
        f_Status->Set_Title(Caption);
        f_Status->Set_Message(QStringLiteral("Loading..."));
        qCDebug(lcStartup, "status display created");
        f_Status->Set_Visible(OleTrue);
        qCDebug(lcStartup, "status display shown");
    } catch (const std::exception &error) {
        qCDebug(lcWindow, "No status display: %s", qUtf8Printable(ErrorText(error)));
        f_Status.reset();
    }

    InitTransportEncoder();
    qCDebug(lcStartup, "transport encoder ready");

    pcOptions->setCurrentWidget(tsEnrollment);

    f_UserListCache = std::make_unique<TThreadedStringList>(QStringLiteral("FormCreate"), true,
                                                            TThreadedStringList::DefaultCapacity);
    m_resultsModel->SetCache(f_UserListCache.get());

    f_Logging.reset();
    f_LogConfigurationFile = m_deps.ProgramFilePath + QStringLiteral(".xml");
    bool componentTrace = false;
    if (QFile::exists(f_LogConfigurationFile))
        f_Logging = CreateConfiguredLogging(f_LogConfigurationFile, &componentTrace);
    else
        f_LogConfigurationFile.clear();
    // Support tracing: the components (transport, API objects, badge
    // threads) log through the shared logger, which is installed only when
    // the logging configuration asks for their lines.
    if (f_Logging && componentTrace) {
        InstallSharedLogger(std::make_shared<TLoggingBridge>(f_Logging));
        m_sharedLoggerInstalled = true;
    }
    qCDebug(lcStartup, "logging looked up");

    TakeOverBadgeScanning();

    setWindowTitle(Caption);
    QGuiApplication::setApplicationDisplayName(Caption);

    SetStatusText(QStringLiteral("Scan a badge or manually enter a badge number."));

    try {
        ConfigureDataSource();
    } catch (const std::exception &error) {
        LogCriticalError(
            QStringLiteral("FormCreate"),
            QStringLiteral("Critical error encountered configuring badge data source connection"),
            ErrorText(error));
        m_deps.Dialogs->MessageBox(
            windowTitle(),
            QStringLiteral(
                "Failed to configure badge data source connection.\r\n\nApplication will now terminate."),
            mtError, MsgDlgButtons({mbOK}));
        f_ExitCode = 1;
        Terminate();
        return;
    }
    qCDebug(lcStartup, "data source configured");

    // Shown again by the server-information refresh when the server has them.
    pcOptions->setTabVisible(pcOptions->indexOf(tsMaintenance), false);
    pcOptions->setTabVisible(pcOptions->indexOf(tsTempBadgeSchedules), false);

    tmrWatchForBadge->start();

    // The first control in the tab order has the focus when the window opens.
    edtBadgeIDNumber->setFocus(Qt::OtherFocusReason);

    StartBadgeTapThread();

    HideStatusDisplay();
    qCDebug(lcStartup, "status display hidden");
}

void TfrmMain::FormDestroy()
{
    tmrWatchForBadge->stop();
    HandBackBadgeScanning();
    f_DataSourceReadConnection.reset();
    f_DataSourceWriteConnection.reset();
    if (m_sharedLoggerInstalled) {
        InstallSharedLogger(nullptr);
        m_sharedLoggerInstalled = false;
    }
    f_Logging.reset();
    f_Status.reset();
    f_User.reset();
    m_resultsModel->SetCache(nullptr);
    f_UserListCache.reset();
    cdsSchedules.reset();
    f_ConMon.reset();
}

// --- Frame ---------------------------------------------------------------------

void TfrmMain::SetStatusText(const QString &Text)
{
    const QString text = RegionalText::Trim(Text);
    stbStatusPanel1->setText(text);
    // A text too long for the panel can still be read in the hint.
    stbStatus->setToolTip(text);
    stbStatusPanel1->setToolTip(text);
}

QString TfrmMain::StatusText() const
{
    return stbStatusPanel1->text();
}

void TfrmMain::DisableBadgeEvents()
{
    ++f_DisableBadgeEventsCount;
    if (f_DisableBadgeEventsCount > 10)
        throw EBadgeEventStateError(
            QStringLiteral(
                "Code error in TfrmMain - Too many calls to DisableBadgeEvents without corresponding "
                "calls to EnableBadgeEvents.  FDisableBadgeEventsCount is now ") +
            QString::number(f_DisableBadgeEventsCount));
}

void TfrmMain::EnableBadgeEvents()
{
    --f_DisableBadgeEventsCount;
    if (f_DisableBadgeEventsCount < 0)
        throw EBadgeEventStateError(
            QStringLiteral("Code error in TfrmMain - EnableBadgeEvents called before DisableBadgeEvents."));
}

TfrmMain::TBadgeEventsSuppressed::~TBadgeEventsSuppressed()
{
    try {
        m_window.EnableBadgeEvents();
    } catch (const std::exception &error) {
        qCWarning(lcWindow, "%s", qUtf8Printable(ErrorText(error)));
    }
}

void TfrmMain::pcOptionsChange()
{
    UpdateResultButtons();
}

void TfrmMain::tmrWatchForBadgeTimer()
{
    // No tick overlaps another while it waits on a box.
    tmrWatchForBadge->stop();
    QString failure;
    try {
        // The refresh runs on its own; its answer is applied when it comes.
        if (f_ServerInfoPending)
            StartServerInfoRefresh();
    } catch (const std::exception &error) {
        failure = ErrorText(error);
    }
    SyncBadgeScanning();
    if (!f_TerminateRequested && !m_destroying)
        tmrWatchForBadge->start();
    if (!failure.isNull())
        m_deps.Dialogs->ErrorBox(failure);
}

void TfrmMain::FormCloseQuery(bool &CanClose)
{
    CanClose = true;
    // The Enrollment tab's close check.
    if (!f_CurrentBadgeIDNumber.isEmpty() &&
        RegionalText::Trim(edtBadgeIDNumber->text()) != f_CurrentBadgeIDNumber) {
        SetBadgeField(f_CurrentBadgeIDNumber);
        SetStatusText(QStringLiteral("Reverted to badge \"") + f_CurrentBadgeIDNumber +
                      QStringLiteral("\"."));
    }
    if (!ConfirmDiscardChanges()) {
        CanClose = false;
        if (pcOptions->currentWidget() != tsEnrollment)
            pcOptions->setCurrentWidget(tsEnrollment);
        if (f_LastFocusedInput)
            f_LastFocusedInput->setFocus(Qt::OtherFocusReason);
        return;
    }
    StopBadgeTapThread();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Tear-down is under way already (a close that arrives while it waits
    // for the badge-tap thread).
    if (m_destroying) {
        event->accept();
        return;
    }
    if (m_serverCalls->Waiting()) {
        // Closing wins over a server that keeps the window waiting: the call
        // is abandoned, the workflow unwinds without reporting anything, and
        // the window then closes as it always does.
        event->ignore();
        m_serverCalls->AbandonAll();
        m_serverCalls->AfterWaits([this] { close(); });
        return;
    }
    bool canClose = false;
    Guarded([&] { FormCloseQuery(canClose); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

// --- Events ----------------------------------------------------------------------

bool TfrmMain::event(QEvent *event)
{
    if (event->type() == TBadgeReadyEvent::EventType) {
        // A look-up that arrives while the window is torn down is dropped.
        if (m_destroying)
            return true;
        std::unique_ptr<TQVUser> user = static_cast<TBadgeReadyEvent *>(event)->TakeUser();
        if (!user)
            return true;
        if (m_serverCalls->Waiting()) {
            // A badge waits until the workflow's call has returned; then the
            // gate and the debounce decide as for any other.
            auto held = std::make_shared<TQVUser>(*user);
            m_serverCalls->AfterWaits(
                [this, held] { Guarded([&] { TakeOverBadge(std::make_unique<TQVUser>(*held)); }); });
            return true;
        }
        Guarded([&] { TakeOverBadge(std::move(user)); });
        return true;
    }
    if (event->type() == QEvent::Paint && !m_hiddenTabsComplete && !m_hiddenTabsScheduled) {
        // The first frame is being painted: the hidden tabs are built once
        // it is on screen.
        m_hiddenTabsScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { CompleteHiddenTabs(); }, Qt::QueuedConnection);
    }
    return QMainWindow::event(event);
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (m_destroying)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->window() == this)
            return FilterKeyPress(widget, static_cast<QKeyEvent *>(event));
        break;
    }
    case QEvent::FocusIn:
        // Also as the window first opens, which need not wait for the hidden tabs.
        if (watched == edtBadgeIDNumber || watched == edtUserName)
            GuardedOnEnrollment([this] { edtBadgeIDNumberEnter(); });
        break;
    case QEvent::FocusOut:
        if (watched == edtBadgeIDNumber || watched == edtUserName) {
            // Leaving the field for another control of this window; the window
            // losing the activation, or a pop-up opening, is no exit.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !m_inFieldExit) {
                m_inFieldExit = true;
                Guarded([this] { edtBadgeIDNumberExit(); });
                m_inFieldExit = false;
            }
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (lbUserSearchResults && watched == lbUserSearchResults->viewport())
            Guarded([this] { lbUserSearchResults1DblClick(); });
        break;
    default:
        break;
    }
    return false;
}

bool TfrmMain::FilterKeyPress(QWidget *receiver, QKeyEvent *event)
{
    // No field may receive a domain-backslash-user form.
    if (event->text().contains(QLatin1Char('\\')))
        return true;

    // The rest only once, where the key first arrives.
    if (receiver != QApplication::focusWidget())
        return false;

    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (receiver == edtUserNameFilter) {
        bool handled = false;
        Guarded([&] {
            if (enter && modifiers == Qt::NoModifier && !(btnSave->isVisible() && btnSave->isEnabled())) {
                btnUserNameSearchClick();
                handled = true;
            }
            UpdateResultButtons();
        });
        if (handled)
            return true;
    }
    if (!enter || modifiers != Qt::NoModifier)
        return false;
    // Enter presses the focused button, else the default button when it can
    // be pressed (enabled and on the page shown).
    if (auto *button = qobject_cast<QPushButton *>(receiver)) {
        button->click();
        return true;
    }
    if (btnSave->isVisible() && btnSave->isEnabled()) {
        btnSave->click();
        return true;
    }
    return false;
}

void TfrmMain::Guarded(const std::function<void()> &handler)
{
    CompleteHiddenTabs();
    GuardedOnEnrollment(handler);
}

void TfrmMain::GuardedOnEnrollment(const std::function<void()> &handler)
{
    QString failure;
    try {
        handler();
        return;
    } catch (const EServerCallAbandoned &) {
        WorkflowAbandoned();
        return;
    } catch (const std::exception &error) {
        failure = ErrorText(error);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    try {
        m_deps.Dialogs->ErrorBox(failure);
    } catch (const std::exception &error) {
        qCWarning(lcWindow, "Error box failed (%s) for: %s", error.what(), qUtf8Printable(failure));
    }
}

QString TfrmMain::ErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromLocal8Bit(error.what());
}

void TfrmMain::WorkflowAbandoned()
{
    // Whatever the workflow announced is not going to happen.
    try {
        HideStatusDisplay();
    } catch (const std::exception &error) {
        qCWarning(lcWindow, "%s", qUtf8Printable(ErrorText(error)));
    }
    SetStatusText(QString());
}

// --- IApplicationActions -----------------------------------------------------------

void TfrmMain::DontShowMainForm()
{
    f_ShowMainForm = false;
}

void TfrmMain::HideApplicationWindow()
{
    hide();
}

void TfrmMain::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TfrmMain::Terminate()
{
    f_TerminateRequested = true;
    tmrWatchForBadge->stop();
    m_deps.TerminateApplication();
}

// --- Status display and logging ----------------------------------------------------

void TfrmMain::ShowStatusDisplay(const QString &Message)
{
    if (!f_Status)
        return;
    f_Status->Set_Message(Message);
    f_Status->Set_Visible(OleTrue);
}

void TfrmMain::HideStatusDisplay()
{
    if (f_Status)
        f_Status->Set_Visible(OleFalse);
}

void TfrmMain::LogRecoverableError(const QString &Method, const QString &Operation, const QString &Failure)
{
    if (!f_Logging)
        return;
    // A failing log call never stops the work around it.
    try {
        f_Logging->LogRecoverableError(UnitName, Method, Operation, Failure);
    } catch (const std::exception &error) {
        qCWarning(lcWindow, "Logging failed: %s", qUtf8Printable(ErrorText(error)));
    }
}

bool TfrmMain::AskRetry(const QString &Method, const QString &Operation, const std::exception &Failure,
                        const QString &BoxText)
{
    LogRecoverableError(Method, Operation, ErrorText(Failure));
    const int answer =
        m_deps.Dialogs->MessageBox(windowTitle(), BoxText, mtError, MsgDlgButtons({mbAbort, mbRetry}));
    QCoreApplication::processEvents();
    return answer != mrAbort;
}

void TfrmMain::LogCriticalError(const QString &Method, const QString &Operation, const QString &Failure)
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogCriticalError(UnitName, Method, Operation, Failure);
    } catch (const std::exception &error) {
        qCWarning(lcWindow, "Logging failed: %s", qUtf8Printable(ErrorText(error)));
    }
}
