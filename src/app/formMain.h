#pragma once

// The Administrator's main window: three tab sheets (Enrollment, Maintenance,
// Temporary Badge Schedules) over a status bar. It owns the two data-source
// connections, the logging component, the status display, the user list
// cache and the held user record.

#include "AbortSignal.h"
#include "Exceptions.h"
#include "ILogging.h"
#include "IStatusDisplay.h"
#include "unitAPIInterfaces.h"
#include "unitBadgeScanningHandOver.h"
#include "unitDialogProvider.h"
#include "unitInstanceControl.h"
#include "unitServerCalls.h"
#include "unitNotifyUserSender.h"
#include "unitTKioskMessageThread.h"

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class IDataSourceFactory;
class ITickSource;
class TConnentionMonitor;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TQVUser;
class TScheduleTable;
class TThreadedStringList;
class TUserListModel;

// Misuse of the badge-event gate.
class EBadgeEventStateError : public Exception
{
public:
    using Exception::Exception;
};

// The data-source configuration cannot be used.
class EConfigurationFailure : public Exception
{
public:
    using Exception::Exception;
};

// The message a look-up by number posts to the window: the looked-up record
// travels with it, so the window takes it over on its own thread only.
class TBadgeReadyEvent final : public QEvent
{
public:
    // The platform's first user message number plus 2012.
    static constexpr int WM_BADGE_READY = 1024 + 2012;
    static constexpr QEvent::Type EventType = QEvent::Type(WM_BADGE_READY);

    explicit TBadgeReadyEvent(std::unique_ptr<TQVUser> user);
    ~TBadgeReadyEvent() override;

    std::unique_ptr<TQVUser> TakeUser();

private:
    std::unique_ptr<TQVUser> m_user;
};

// What the window needs from outside; every member has a default for the
// program, and tests put their own in place.
struct TfrmMainDependencies
{
    std::shared_ptr<IDialogProvider> Dialogs;
    std::shared_ptr<IDataSourceFactory> DataSources;
    std::shared_ptr<ITickSource> Ticks;
    // Asks the application to end its message loop (default: a queued quit).
    std::function<void()> TerminateApplication;
    // The program's full file path: the logging file is this path plus ".xml",
    // and the single-instance name is taken from it.
    QString ProgramFilePath;
    // Whether the window carries the single-instance control.
    bool SingleInstance = true;
    // Whether start-up starts the badge-tap thread, and what it uses.
    bool BadgeTaps = true;
    TBadgeScanServices BadgeScan;
    // Where the user notices find the message server and the notification
    // program's process.
    TNoticeServices Notices;
    // Builds the controls of the two tabs that start hidden (Maintenance,
    // Temporary Badge Schedules) right after the window's first paint rather
    // than with the window, so that the program opens sooner; a handler that
    // runs before then builds them first. Off, the window has every control
    // once it is constructed (tests and tools reach into the tabs at once).
    bool CompleteHiddenTabsAfterFirstPaint = false;
};

class TfrmMain final : public QMainWindow, public IApplicationActions
{
    Q_OBJECT

public:
    static inline const QString Caption = QStringLiteral("Brindlecor Tallivex Administrator");

    // Builds the controls, runs the single-instance control and then the
    // start-up sequence (FormCreate).
    explicit TfrmMain(TfrmMainDependencies dependencies = {}, QWidget *parent = nullptr);
    // FormDestroy.
    ~TfrmMain() override;

    // --- State the program and tests look at ------------------------------
    // Start-up or the single-instance control asked the application to end.
    bool TerminateRequested() const { return f_TerminateRequested; }
    // False when the window must not be shown (a second copy).
    bool ShowMainForm() const { return f_ShowMainForm; }
    // Non-zero when start-up failed.
    int ExitCode() const { return f_ExitCode; }

    int32_t ServerVersion() const { return f_Ver; }
    bool ServerInfoPending() const { return f_ServerInfoPending; }
    // A refresh started by the tick has not reported back yet.
    bool ServerInfoRefreshRunning() const { return m_refreshRunning; }
    // Runs the window's server calls off this thread (see unitServerCalls.h).
    TServerCalls &ServerCalls() const { return *m_serverCalls; }
    const QString &CurrentBadgeIDNumber() const { return f_CurrentBadgeIDNumber; }
    bool DataChanged() const { return f_DataChanged; }
    const QString &LastDomain() const { return f_LastDomain; }
    const TQVUser *HeldUser() const { return f_User.get(); }
    const QString &LogConfigurationFile() const { return f_LogConfigurationFile; }
    bool HasLogging() const { return f_Logging != nullptr; }
    bool HasStatusDisplay() const { return f_Status != nullptr; }
    uint32_t BadgeLastCalledTime() const { return f_BadgeLastCalledTime; }
    int32_t DisableBadgeEventsCount() const { return f_DisableBadgeEventsCount; }
    TThreadedStringList *UserListCache() const { return f_UserListCache.get(); }
    TUserListModel *ResultsModel() const { return m_resultsModel; }
    QString StatusText() const;

    // --- Badge-event gate ---------------------------------------------------
    void DisableBadgeEvents();
    void EnableBadgeEvents();
    bool BadgeEventsEnabled() const { return f_DisableBadgeEventsCount == 0; }

    // --- Frame --------------------------------------------------------------
    void SetStatusText(const QString &Text);
    void FormCloseQuery(bool &CanClose);
    void pcOptionsChange();
    void tmrWatchForBadgeTimer();

    // --- Data source --------------------------------------------------------
    void ConfigureDataSource();
    // Asks the server for its version and waits for the answer (after a
    // save or a deletion).
    void RefreshServerInfo();
    // The tick's refresh: asks without waiting; the answer is applied when
    // it arrives. Starts nothing while a refresh runs or a workflow waits.
    void StartServerInfoRefresh();

    // --- Enrollment tab -----------------------------------------------------
    void edtBadgeIDNumberChange(QWidget *Sender);
    void edtBadgeIDNumberEnter();
    void edtBadgeIDNumberExit();
    void cboDomainChange();
    void btnSaveClick();
    bool ConfirmDiscardChanges();
    bool LoadBadgeData();
    bool SaveBadgeData();
    bool ResetPin();
    void ClearUserFields();
    void AddDomainToList(const QString &Domain);
    void MarkDataChanged();
    void UpdateSaveButton();
    void SetBadgeField(const QString &Value);
    void SetUserNameField(const QString &Value);
    void SetDomainField(const QString &Value);

    // --- Maintenance tab ----------------------------------------------------
    void btnUserNameSearchClick();
    void SearchUsers(const QString &Filter);
    void FillResultsList();
    void UpdateResultButtons();
    void btnDeleteClick();

    // --- Look-up by number --------------------------------------------------
    void btnEditClick();
    void lbUserSearchResults1DblClick();
    // Safe on any thread: it touches no control, and hands the record to the
    // window through a posted message.
    void LookupBadgeByID(int32_t BitCount, const QString &BadgeID);
    // By value: applying lets pending messages run, and a look-up handled
    // meanwhile replaces the held record the values may have come from.
    void ApplyBadgeData(QString BadgeID, QString Domain, QString Name);

    // --- Badge taps ---------------------------------------------------------
    // The badge-tap thread's scan callback, run on that thread: checks the
    // badge with the badge-check component, tells the user when it cannot be
    // used, else looks it up by number. Touches no control. Errors of the
    // component's creation and of the look-up pass to the caller.
    void CardRead(int32_t BitCount, uint64_t CardID);
    // Notices to this desktop's user-notification program: server down on
    // the application channel (an empty title gives "Error"), user notices on
    // the user channel. Safe on any thread.
    void SendServerNotice(const QString &Title, const QString &Message);
    void SendUserNotice(int32_t Code, const QString &Title, const QString &Message);
    // Whether the badge-tap thread runs (it was started and has not ended).
    bool BadgeTapThreadRunning() const;
    // The badge-tap thread's instance name with the message server (empty
    // before it registered).
    QString BadgeTapInstance() const;

    // --- Badge-scanning hand-over ------------------------------------------
    // The timer task; a failure to write the switch is logged, not raised.
    void SyncBadgeScanning();
    bool ShouldReleaseBadgeScanning();
    bool IsSessionConnected();
    TConnentionMonitor *ConnectionMonitor() const { return f_ConMon.get(); }

    // --- Temporary Badge Schedules tab -------------------------------------
    void LoadSchedules();
    void AddScheduleRow(const QString &RecordText);
    void AddScheduleBadgeRow(const QString &RecordText);
    // Loads the selected schedule's badges and comment: run whenever the
    // selection changes (mouse or keyboard) and on a click on the tree.
    void tvSchedulesClick();
    void tvSchedulesDblClick();
    void sbAddNewScheduleClick();
    void sbDeleteSelectedScheduleClick();
    void sbAddBadgeToScheduleClick();
    void sbRemoveCardsFromScheduleClick();
    void lbBadgeIDsClick();
    // The add-badge rule.
    void UpdateAddBadgeButton();
    const TScheduleTable *ScheduleTable() const { return cdsSchedules.get(); }

    // --- IApplicationActions ------------------------------------------------
    void DontShowMainForm() override;
    void HideApplicationWindow() override;
    void ProcessMessages() override;
    void Terminate() override;

    // --- Controls -----------------------------------------------------------
    QTabWidget *pcOptions = nullptr;
    QWidget *tsEnrollment = nullptr;
    QWidget *tsMaintenance = nullptr;
    QWidget *tsTempBadgeSchedules = nullptr;
    QStatusBar *stbStatus = nullptr;
    QLabel *stbStatusPanel0 = nullptr;
    QLabel *stbStatusPanel1 = nullptr;
    QTimer *tmrWatchForBadge = nullptr;
    TbrxInstanceControl *brxInstanceControl1 = nullptr;

    QLabel *lblBadgeIDNumber = nullptr;
    QLineEdit *edtBadgeIDNumber = nullptr;
    QLabel *lblUserName = nullptr;
    QLineEdit *edtUserName = nullptr;
    QLabel *lblDomain = nullptr;
    QComboBox *cboDomain = nullptr;
    QFrame *pnlPinReset = nullptr;
    QCheckBox *cbForcePinReset = nullptr;
    QPushButton *btnSave = nullptr;

    QLabel *Label1 = nullptr;
    QLineEdit *edtUserNameFilter = nullptr;
    QLabel *Label2 = nullptr;
    QTreeView *lbUserSearchResults = nullptr;
    QPushButton *btnEdit = nullptr;
    QPushButton *btnDelete = nullptr;

    QLabel *Label3 = nullptr;
    QToolButton *sbAddNewSchedule = nullptr;
    QToolButton *sbDeleteSelectedSchedule = nullptr;
    QTreeWidget *tvSchedules = nullptr;
    QLabel *Label4 = nullptr;
    QPlainTextEdit *memDescription = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *stCurrentBadgeID = nullptr;
    QToolButton *sbAddBadgeToSchedule = nullptr;
    QToolButton *sbRemoveCardsFromSchedule = nullptr;
    QListWidget *lbBadgeIDs = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Opens and closes one bracket of the badge-event gate.
    class TBadgeEventsSuppressed
    {
    public:
        explicit TBadgeEventsSuppressed(TfrmMain &window) : m_window(window)
        {
            m_window.DisableBadgeEvents();
        }
        ~TBadgeEventsSuppressed();
        TBadgeEventsSuppressed(const TBadgeEventsSuppressed &) = delete;
        TBadgeEventsSuppressed &operator=(const TBadgeEventsSuppressed &) = delete;

    private:
        TfrmMain &m_window;
    };

    // A reply, with the protocol version of the exchange that brought it.
    struct TVersionedReply
    {
        QString Text;
        int32_t Version = 0;
    };
    // The badge-tap thread: started at the end of start-up; stopped, and
    // waited for, when the window closes or is torn down.
    void StartBadgeTapThread();
    void StopBadgeTapThread();
    // The notice targets on this thread's desktop for the channel.
    QStringList NoticeTargets(const QString &Channel, const TNoticeServices &Services) const;
    // The program's file name, as the logging component's product name.
    QString ProductName() const;

    void CreateControls();
    void CreateEnrollmentTab();
    void CreateMaintenanceTab();
    void CreateSchedulesTab();
    void ConnectControls();
    void ConnectMaintenanceTab();
    void ConnectSchedulesTab();
    // Builds and connects the controls of the Maintenance and schedules tabs
    // once (see CompleteHiddenTabsAfterFirstPaint).
    void CompleteHiddenTabs();
    void FormCreate();
    void FormDestroy();

    // Runs an event handler; an error that escapes it goes to the standard
    // error box and the window stays usable. Every tab is complete before
    // the handler runs.
    void Guarded(const std::function<void()> &handler);
    // The same for a handler that keeps to the Enrollment tab.
    void GuardedOnEnrollment(const std::function<void()> &handler);
    static QString ErrorText(const std::exception &error);

    // Window-wide keys: the backslash filter and the default button.
    bool FilterKeyPress(QWidget *receiver, QKeyEvent *event);

    void ApplyServerVersion(uint32_t Version);
    void ApplyVisibilityRules();
    // The connections, or an error when start-up made none.
    std::shared_ptr<IRFUsers> ReadConnection() const;
    std::shared_ptr<IRFAdmin> WriteConnection() const;
    // The handed-over record of a look-up by number becomes the held record
    // and goes on the tabs.
    void TakeOverBadge(std::unique_ptr<TQVUser> User);
    // A workflow's wait was abandoned: nothing it did is reported.
    void WorkflowAbandoned();

    // Start-up takes the badge taps (the write runs on a thread of its own);
    // tear-down gives them back, but only when start-up took them: a second
    // copy that ends at once writes nothing. Every later write first waits
    // for the take-over (CompleteTakeOver).
    void TakeOverBadgeScanning();
    void CompleteTakeOver();
    void HandBackBadgeScanning();
    void WarnHandOverFailure(const char *Step, const std::exception &Failure);

    void ShowStatusDisplay(const QString &Message);
    void HideStatusDisplay();
    void LogRecoverableError(const QString &Method, const QString &Operation, const QString &Failure);
    // After a failed server call: the log entry, then the error box with
    // Abort and Retry. True unless the administrator chose Abort (closing the
    // box retries).
    bool AskRetry(const QString &Method, const QString &Operation, const std::exception &Failure,
                  const QString &BoxText);
    void LogCriticalError(const QString &Method, const QString &Operation, const QString &Failure);
    // The selected rows of the results list, in list order.
    QList<int> SelectedResultRows() const;
    // The search run after a save or a deletion, so the list shows the change.
    void SearchAgain();
    static QString PinTimeText();

    // Every server call of the schedules tab goes through here: the call
    // gets the write connection's schedule commands and answers the reply
    // (empty for commands without one). It captures what it uses by value,
    // so that it may run on a thread of its own.
    QString CallScheduleServer(std::function<QString(ISchedAdmin &)> call);
    // The selected schedule's top-level node, or null.
    QTreeWidgetItem *SelectedScheduleNode() const;
    // After a successful server-information refresh: the schedules again,
    // while their tab is shown.
    void ReloadShownSchedules();

    TfrmMainDependencies m_deps;
    std::unique_ptr<TServerCalls> m_serverCalls;
    // Raised when the window closes: ends a tap's server look-up under way.
    std::shared_ptr<AbortSignal> m_badgeTapAbort;
    bool m_refreshRunning = false;
    // The logging component serves as the process's shared logger.
    bool m_sharedLoggerInstalled = false;
    TUserListModel *m_resultsModel = nullptr;
    bool m_inFieldExit = false;
    bool m_destroying = false;
    bool m_hiddenTabsComplete = false;
    bool m_hiddenTabsScheduled = false;

    // Fields in the order the window declares them.
    uint32_t f_BadgeLastCalledTime = 0;
    int32_t f_DisableBadgeEventsCount = 0;
    QString f_CurrentBadgeIDNumber;
    bool f_DataChanged = false;
    QString f_LastDomain;
    QPointer<QWidget> f_LastFocusedInput;
    std::shared_ptr<IRFUsers> f_DataSourceReadConnection;
    std::shared_ptr<IRFAdmin> f_DataSourceWriteConnection;
    std::shared_ptr<ILogging> f_Logging;
    QString f_LogConfigurationFile;
    std::unique_ptr<TThreadedStringList> f_UserListCache;
    // Not owned: the thread owns itself. Empty when it does not run.
    TMessageThreadHandle f_BadgeTapThread;
    int32_t f_Ver = 0;
    std::unique_ptr<TQVUser> f_User;
    std::shared_ptr<IStatusDisplay> f_Status;
    std::unique_ptr<TScheduleTable> cdsSchedules;
    std::unique_ptr<TConnentionMonitor> f_ConMon;

    bool f_ServerInfoPending = true;
    bool f_TerminateRequested = false;
    bool f_ShowMainForm = true;
    int f_ExitCode = 0;
    bool m_badgeScanningTaken = false;
    BadgeScanningHandOver::TPendingSwitchWrite m_takeOver;
    QString m_lastHandOverFailure;
};
