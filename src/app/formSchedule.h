#pragma once

// The schedule editor: the modal dialog in which the administrator sets a
// temporary badge schedule's timing rule and comment. It talks to no server;
// the schedules tab hands it a name, a schedule and a comment and takes the
// schedule and the comment back after OK.

#include <QDialog>
#include <QString>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QRadioButton;
class TSchedule;

class TfrmSchedule final : public QDialog
{
    Q_OBJECT

public:
    static inline const QString Caption = QStringLiteral("Schedule");
    // The design's client area at 96 pixels per inch.
    static constexpr int DesignWidth = 645;
    static constexpr int DesignHeight = 401;

    // A fresh dialog: daily, 12:00 AM, 1 hour, nothing ticked or selected,
    // no comment. Owned by (and centred on) the owner's window.
    explicit TfrmSchedule(QWidget *owner = nullptr);
    ~TfrmSchedule() override;

    // The caption becomes "Schedule - " and the name.
    void SetScheduleName(const QString &name);
    // Copies the schedule (through its text) and shows it; the caller keeps
    // its own object.
    void SetSchedule(const TSchedule &schedule);
    // A new schedule made from the dialog's, for the caller to own.
    std::unique_ptr<TSchedule> GetSchedule() const;
    void SetComment(const QString &text);
    QString GetComment() const;

    // OK: the controls into the dialog's schedule, then close with the OK result.
    void btnOKClick();

    QLabel *Label1 = nullptr;
    QComboBox *cbStartTime = nullptr;
    QLabel *Label4 = nullptr;
    QPlainTextEdit *memComment = nullptr;
    QRadioButton *rbDaily = nullptr;
    QRadioButton *rbWeekly = nullptr;
    QRadioButton *rbMonthly = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *cbInterval = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QCheckBox *cbSun = nullptr;
    QCheckBox *cbMon = nullptr;
    QCheckBox *cbTues = nullptr;
    QCheckBox *cbWednes = nullptr;
    QCheckBox *cbThurs = nullptr;
    QCheckBox *cbFri = nullptr;
    QCheckBox *cbSatur = nullptr;
    QLabel *Label3 = nullptr;
    QListWidget *lbDays = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    // Only arrange the controls: start time and comment, kinds and rules,
    // kinds, rules, days of the month, buttons.
    QWidget *Panel1 = nullptr;
    QWidget *Panel2 = nullptr;
    QWidget *Panel3 = nullptr;
    QWidget *Panel4 = nullptr;
    QWidget *Panel5 = nullptr;
    QWidget *Panel6 = nullptr;

    // The weekday boxes by weekday flag: 0 Sunday .. 6 Saturday.
    std::array<QCheckBox *, 7> WeekdayBoxes() const;

    // What the start-time list shows at a half-hour slot (0 to 47).
    static QString StartTimeText(int slot);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    // The dialog's schedule into the controls.
    void ShowSchedule();

    std::unique_ptr<TSchedule> f_Sch;
};
