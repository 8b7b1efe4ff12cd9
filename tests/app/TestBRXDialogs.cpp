/*
 * Exercises the message box, the input box and the dialog provider of unitBRXDialogs, then the
 * scripted fake used by the window tests. Real dialogs run in their own modal loop. Each test
 * builds a TModalDriver just before exec, and its zero-delay timer acts on the active modal dialog
 * once that loop runs. A 30 s watchdog ends any dialog left open with a result no button gives.
 * Data-driven slots pass button sets as the int of a MsgDlgButtons mask and results as mr values,
 * with -1 meaning no result. Layout checks derive their limits from font metrics and the screen
 * rather than from fixed pixels.
 */
#include "ScriptedDialogProvider.h"
#include "unitBRXDialogs.h"
#include "unitDialogProvider.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// No button gives this result, so a dialog ended by the watchdog cannot pass for one the test
// answered; each test also checks WatchdogFired.
constexpr int WatchdogResult = -99;

// Runs an action on the next modal dialog as soon as its loop runs. A dialog
// the action leaves open is ended by a watchdog with a result no button has,
// so that a broken dialog fails the test instead of hanging it.
class TModalDriver
{
public:
    explicit TModalDriver(std::function<void(QDialog *)> action)
    {
        // A zero-delay timer fires at the first event-loop pass, which is the dialog's own modal
        // loop when the driver is built just before exec. The lambda holds this, so the driver
        // must live until that loop has run.
        QTimer::singleShot(0, qApp, [this, action] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // If no modal dialog is open at that moment, the action is skipped and NoDialog
            // records it.
            if (!dialog) {
                NoDialog = true;
                return;
            }
            action(dialog);
        });
        m_watchdog.setSingleShot(true);
        // The timeout acts only on a modal dialog that is still open. Being a member, the watchdog
        // stops along with the driver, so it cannot touch a later test.
        QObject::connect(&m_watchdog, &QTimer::timeout, qApp, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                WatchdogFired = true;
                dialog->done(WatchdogResult);
            }
        });
        m_watchdog.start(30000);
    }

    bool NoDialog = false;
    bool WatchdogFired = false;

private:
    QTimer m_watchdog;
};

// Returns object names, which is what the tests compare, for example "Yes"; CaptionsOf gives the
// shown texts with their & markers, for example "&Yes".
QStringList NamesOf(const QList<QPushButton *> &buttons)
{
    QStringList names;
    for (const QPushButton *button : buttons)
        names << button->objectName();
    return names;
}

QStringList CaptionsOf(const QList<QPushButton *> &buttons)
{
    QStringList captions;
    for (const QPushButton *button : buttons)
        captions << button->text();
    return captions;
}

// Finds the kind by a linear pass over all MsgDlgButtonKindCount kinds, comparing Name; an unknown
// name stops the run, so a typo in test data cannot be read as some other kind.
TMsgDlgBtn KindNamed(const QString &name)
{
    for (int kind = 0; kind < MsgDlgButtonKindCount; ++kind)
        if (QString::fromLatin1(MsgDlgButtonInfo(static_cast<TMsgDlgBtn>(kind)).Name) == name)
            return static_cast<TMsgDlgBtn>(kind);
    qFatal("no button kind named %s", qPrintable(name));
}

// Keys go to the focused child, usually a button, as a real key press would; they go to the dialog
// itself only when nothing inside has focus.
QWidget *KeyTarget(QDialog *dialog)
{
    return dialog->focusWidget() ? dialog->focusWidget() : dialog;
}

// Builds a form with the default button the library picks for the set, and returns it unrun, so
// tests can inspect it and exec it themselves.
std::unique_ptr<TMessageForm> FormFor(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    return CreateTimedMessageForm(text, type, buttons, DefaultButtonFor(buttons), nullptr);
}

// 27 dashes and CR LF: the rule that frames each part of the text Ctrl+C copies.
const QString Divider = QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");

} // namespace

class TestBRXDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The display name is the title that error boxes and mtCustom boxes show in the rows below.
    void initTestCase() { QGuiApplication::setApplicationDisplayName(QStringLiteral("Tallivex Test")); }

    void buttonSets_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("defaultName");
        QTest::addColumn<int>("escapeResult"); // -1: Escape does nothing
        QTest::addColumn<int>("enterResult");  // -1: no default button to press

        // Abort and Retry have no button that Escape can press, so Escape does nothing, while
        // Retry is the default that Enter presses.
        QTest::newRow("Abort Retry") << int(MsgDlgButtons({mbAbort, mbRetry}))
                                     << QStringList{"Abort", "Retry"} << QStringList{"&Abort", "&Retry"}
                                     << "Retry" << -1 << int(mrRetry);
        QTest::newRow("Yes No") << int(MsgDlgButtons({mbYes, mbNo})) << QStringList{"Yes", "No"}
                                << QStringList{"&Yes", "&No"} << "Yes" << int(mrNo) << int(mrYes);
        QTest::newRow("OK alone") << int(MsgDlgButtons({mbOK})) << QStringList{"OK"} << QStringList{"OK"}
                                  << "OK" << int(mrOk) << int(mrOk);
        // Written with Cancel first, yet the row shows OK first, because the row follows a fixed
        // order of kinds.
        QTest::newRow("OK Cancel") << int(MsgDlgButtons({mbCancel, mbOK})) << QStringList{"OK", "Cancel"}
                                   << QStringList{"OK", "Cancel"} << "OK" << int(mrCancel) << int(mrOk);
        QTest::newRow("Yes No Cancel")
            << int(MsgDlgButtons({mbYes, mbNo, mbCancel})) << QStringList{"Yes", "No", "Cancel"}
            << QStringList{"&Yes", "&No", "Cancel"} << "Yes" << int(mrCancel) << int(mrYes);
        // With both present, OK outranks Yes as the default, and Escape answers OK.
        QTest::newRow("OK and Yes: OK wins") << int(MsgDlgButtons({mbYes, mbOK})) << QStringList{"Yes", "OK"}
                                             << QStringList{"&Yes", "OK"} << "OK" << int(mrOk) << int(mrOk);
        QTest::newRow("Abort Retry Ignore")
            << int(MsgDlgButtons({mbAbort, mbRetry, mbIgnore})) << QStringList{"Abort", "Retry", "Ignore"}
            << QStringList{"&Abort", "&Retry", "&Ignore"} << "Retry" << -1 << int(mrRetry);
        // Neither button can be the default, so Enter has nothing to press.
        QTest::newRow("Abort Ignore: no default")
            << int(MsgDlgButtons({mbAbort, mbIgnore})) << QStringList{"Abort", "Ignore"}
            << QStringList{"&Abort", "&Ignore"} << "" << -1 << -1;
        // All twelve kinds: the names give the fixed row order, and the captions show OK and
        // Cancel without accelerators, while No to All takes its accelerator on o.
        QTest::newRow("all kinds in fixed order")
            << int(MsgDlgButtons({mbClose, mbHelp, mbYesToAll, mbNoToAll, mbAll, mbIgnore, mbRetry, mbAbort,
                                  mbCancel, mbOK, mbNo, mbYes}))
            << QStringList{"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                           "Ignore", "All", "NoToAll", "YesToAll", "Help",  "Close"}
            << QStringList{"&Yes",    "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
                           "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help",  "&Close"}
            << "OK" << int(mrCancel) << int(mrOk);
        // Close alone is neither the default nor the escape button, so Enter and Escape both do
        // nothing.
        QTest::newRow("Close alone") << int(MsgDlgButtons({mbClose})) << QStringList{"Close"}
                                     << QStringList{"&Close"} << "" << -1 << -1;
    }

    void buttonSets()
    {
        QFETCH(int, buttons);
        QFETCH(QStringList, names);
        QFETCH(QStringList, captions);
        QFETCH(QString, defaultName);
        QFETCH(int, escapeResult);
        QFETCH(int, enterResult);
        const auto set = static_cast<TMsgDlgButtons>(buttons);

        std::unique_ptr<TMessageForm> form = FormFor(QStringLiteral("Proceed?"), mtConfirmation, set);
        QCOMPARE(NamesOf(form->Buttons()), names);
        QCOMPARE(CaptionsOf(form->Buttons()), captions);
        // Exactly one button carries isDefault when a default is expected, and none otherwise, so
        // no second button can catch Enter.
        int defaults = 0;
        for (const QPushButton *button : form->Buttons())
            defaults += button->isDefault() ? 1 : 0;
        if (defaultName.isEmpty()) {
            QVERIFY(!form->DefaultButton());
            QCOMPARE(defaults, 0);
        } else {
            QVERIFY(form->DefaultButton());
            QCOMPARE(form->DefaultButton()->objectName(), defaultName);
            QVERIFY(form->DefaultButton()->isDefault());
            QCOMPARE(defaults, 1);
        }

        // Escape: either the cancel button's result, or nothing at all.
        {
            bool openAfterEscape = false;
            bool focusOnDefault = false;
            TModalDriver driver([&](QDialog *dialog) {
                // Besides Escape, this checks that the form opens with focus on its default button
                // when it has one.
                focusOnDefault = !form->DefaultButton() || dialog->focusWidget() == form->DefaultButton();
                QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
                openAfterEscape = dialog->isVisible();
                // A box that ignored Escape is closed here so that exec returns; closing yields
                // mrCancel, as the title-bar check below shows.
                if (openAfterEscape)
                    dialog->close();
            });
            const int result = form->exec();
            QVERIFY(!driver.WatchdogFired);
            QVERIFY(focusOnDefault);
            if (escapeResult < 0) {
                QVERIFY(openAfterEscape);
                QCOMPARE(result, int(mrCancel)); // from the close button
            } else {
                QVERIFY(!openAfterEscape);
                QCOMPARE(result, escapeResult);
            }
        }

        // Enter presses the default button.
        if (enterResult >= 0) {
            // The same form is run again with a fresh driver, since exec can be called more than
            // once on one form.
            TModalDriver driver([](QDialog *dialog) { QTest::keyClick(KeyTarget(dialog), Qt::Key_Return); });
            QCOMPARE(form->exec(), enterResult);
            QVERIFY(!driver.WatchdogFired);
        }

        // The title bar's close button answers cancel, whatever the buttons.
        {
            TModalDriver driver([](QDialog *dialog) { dialog->close(); });
            // Uses a fresh box rather than the form above; close() stands in for the title bar's
            // button and must give mrCancel, even for sets without Cancel.
            QCOMPARE(TimedMessageDlg(QStringLiteral("T"), QStringLiteral("M"), mtWarning, set, 0, -1, -1, 0),
                     int(mrCancel));
            QVERIFY(!driver.WatchdogFired);
        }

        // Every button closes with its own result, Help excepted.
        for (int i = 0; i < names.size(); ++i) {
            const TMsgDlgBtn kind = KindNamed(names.at(i));
            if (kind == mbHelp)
                continue;
            // The action holds i by reference; exec returns within the same iteration, so the
            // click uses this i.
            TModalDriver driver([&](QDialog *) { form->Buttons().at(i)->click(); });
            QCOMPARE(form->exec(), MsgDlgButtonInfo(kind).Result);
            QVERIFY(!driver.WatchdogFired);
        }
    }

    void accelerators_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("result");        // -1: the box stays open
        QTest::addColumn<QString>("focusName"); // where the focus went when it stays open

        QTest::newRow("n answers No") << int(MsgDlgButtons({mbYes, mbNo})) << "n" << int(mrNo) << "";
        QTest::newRow("shifted Y answers Yes")
            << int(MsgDlgButtons({mbYes, mbNo})) << "Y" << int(mrYes) << "";
        QTest::newRow("i answers Ignore")
            << int(MsgDlgButtons({mbAbort, mbRetry, mbIgnore})) << "i" << int(mrIgnore) << "";
        QTest::newRow("o answers No to All")
            << int(MsgDlgButtons({mbYes, mbNo, mbNoToAll})) << "o" << int(mrNoToAll) << "";
        // a is the accelerator of both Abort and All, so pressing it only moves focus to the first
        // of them and gives no answer.
        QTest::newRow("shared letter moves focus")
            << int(MsgDlgButtons({mbAbort, mbRetry, mbAll})) << "a" << -1 << "Abort";
        // A letter that no button uses changes nothing, and focus stays on the default Yes.
        QTest::newRow("letter of no button") << int(MsgDlgButtons({mbYes, mbNo})) << "x" << -1 << "Yes";
    }

    void accelerators()
    {
        QFETCH(int, buttons);
        QFETCH(QString, key);
        QFETCH(int, result);
        QFETCH(QString, focusName);

        std::unique_ptr<TMessageForm> form =
            FormFor(QStringLiteral("Choose"), mtConfirmation, static_cast<TMsgDlgButtons>(buttons));
        bool stayedOpen = false;
        QString focused;
        TModalDriver driver([&](QDialog *dialog) {
            const QChar letter = key.at(0);
            // toLatin1 gives the key, and an upper-case letter is sent with Shift, so "Y" checks
            // that Shift+Y still answers Yes.
            QTest::keyClick(KeyTarget(dialog), letter.toLatin1(),
                            letter.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
            stayedOpen = dialog->isVisible();
            if (stayedOpen) {
                // Focus is read before close(), which ends the dialog.
                focused = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
                dialog->close();
            }
        });
        const int answer = form->exec();
        QVERIFY(!driver.WatchdogFired);
        if (result < 0) {
            QVERIFY(stayedOpen);
            QCOMPARE(focused, focusName);
        } else {
            QCOMPARE(answer, result);
        }
    }

    void typesAndIcons_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("hasIcon");
        QTest::newRow("warning") << int(mtWarning) << "Warning" << true;
        QTest::newRow("error") << int(mtError) << "Error" << true;
        QTest::newRow("information") << int(mtInformation) << "Information" << true;
        QTest::newRow("confirmation") << int(mtConfirmation) << "Confirm" << true;
        // mtCustom takes its title from the display name set in initTestCase and shows no icon.
        QTest::newRow("custom: application title, no icon") << int(mtCustom) << "Tallivex Test" << false;
    }

    void typesAndIcons()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(bool, hasIcon);

        std::unique_ptr<TMessageForm> form = FormFor(QStringLiteral("Badge data loaded."),
                                                     static_cast<TMsgDlgType>(type), MsgDlgButtons({mbOK}));
        QCOMPARE(form->windowTitle(), title);
        auto *image = form->findChild<QLabel *>(QStringLiteral("Image"));
        auto *message = form->findChild<QLabel *>(QStringLiteral("Message"));
        QVERIFY(message);
        QCOMPARE(image != nullptr, hasIcon);
        if (hasIcon) {
            // The icon side is 32 px scaled by the screen's logical dpi over 96; for example, 120
            // dpi gives qRound(32 * 1.25) = 40 px.
            const double scale = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
            const int side = qRound(32 * scale);
            QCOMPARE(image->size(), QSize(side, side));
            QVERIFY(!image->pixmap().isNull());
            // The icon must sit wholly to the left of the message, not overlapping it.
            QVERIFY(!image->geometry().intersects(message->geometry()));
            QVERIFY(image->geometry().right() < message->geometry().left());
        }

        // The caller's caption replaces the standard title, also when empty.
        TModalDriver driver([&](QDialog *dialog) {
            // title is reused to hold the title the box showed, which must be empty because an
            // empty caption was passed.
            title = dialog->windowTitle();
            dialog->close();
        });
        TimedMessageDlg(QString(), QStringLiteral("x"), static_cast<TMsgDlgType>(type), MsgDlgButtons({mbOK}),
                        0, -1, -1, 0);
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(title, QString());
    }

    void layoutKeepsButtonsApart_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("text");
        QTest::newRow("short text, two buttons") << int(MsgDlgButtons({mbYes, mbNo})) << "Discard?";
        QTest::newRow("short text, every button") << int(0x0FFF) << "x";
        QTest::newRow("long text, one button")
            << int(MsgDlgButtons({mbOK})) << QString("The network may be down. ").repeated(40);
    }

    void layoutKeepsButtonsApart()
    {
        QFETCH(int, buttons);
        QFETCH(QString, text);
        std::unique_ptr<TMessageForm> form = FormFor(text, mtError, static_cast<TMsgDlgButtons>(buttons));
        const QRect client = form->rect();
        const QRect message = form->findChild<QLabel *>(QStringLiteral("Message"))->geometry();
        QVERIFY(client.contains(message));
        const QList<QPushButton *> &row = form->Buttons();
        const QFontMetrics metrics(form->font());
        int previousRight = -1;
        int gap = -1;
        // For each button: inside the form, on the same top line and of the same size as the
        // first, below the message, at least one text line tall, and at least 8 px wider than its
        // caption.
        for (const QPushButton *button : row) {
            const QRect area = button->geometry();
            QVERIFY2(client.contains(area), qPrintable(button->objectName()));
            QCOMPARE(area.top(), row.first()->geometry().top());
            QCOMPARE(area.size(), row.first()->size());
            QVERIFY(area.top() > message.bottom());
            QVERIFY(area.height() >= metrics.height());
            const int captionWidth =
                metrics.boundingRect(QRect(), Qt::TextShowMnemonic, button->text()).width();
            QVERIFY2(area.width() >= captionWidth + 8, qPrintable(button->text()));
            // gap starts at -1 and takes the first distance, and every later gap must match it;
            // for example, rights 80 and 170 with lefts 91 and 181 give 11 and 11.
            if (previousRight >= 0) {
                QVERIFY(area.left() > previousRight);
                if (gap >= 0)
                    QCOMPARE(area.left() - previousRight, gap);
                gap = area.left() - previousRight;
            }
            previousRight = area.right();
        }
        // The row is centred.
        const int leftSpace = row.first()->geometry().left();
        // client.width() - 1 is the last pixel column, because QRect::right is left + width - 1;
        // for example, width 300 and a last right of 249 give 50, so leftSpace must be 49 to 51.
        const int rightSpace = client.width() - 1 - row.last()->geometry().right();
        QVERIFY(qAbs(leftSpace - rightSpace) <= 1);
    }

    void layoutWrapsAndGrows()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QString longText = QString("Badge data could not be retrieved. ").repeated(30);
        std::unique_ptr<TMessageForm> shortForm =
            FormFor(QStringLiteral("Short."), mtError, MsgDlgButtons({mbAbort, mbRetry}));
        std::unique_ptr<TMessageForm> longForm =
            FormFor(longText, mtError, MsgDlgButtons({mbAbort, mbRetry}));
        const auto *shortMessage = shortForm->findChild<QLabel *>(QStringLiteral("Message"));
        const auto *longMessage = longForm->findChild<QLabel *>(QStringLiteral("Message"));
        const QFontMetrics metrics(longMessage->font());

        // The long message wraps at no more than half the screen's width into at least three
        // lines, while the short one stays on one line; both forms grow with their text but stay
        // narrower than the screen.
        QVERIFY(longMessage->width() <= screen.width() / 2);
        QVERIFY(longMessage->height() >= 3 * metrics.height());
        QVERIFY(longForm->height() > shortForm->height());
        QVERIFY(longForm->width() > shortForm->width());
        QVERIFY(longForm->width() < screen.width());
        QVERIFY(shortMessage->height() < 2 * metrics.height());
        // A form that fits the screen is centred on it.
        QVERIFY(qAbs(longForm->x() + longForm->width() / 2 - screen.center().x()) <= 1);
        QVERIFY(qAbs(longForm->y() + longForm->height() / 2 - screen.center().y()) <= 1);
    }

    void rightToLeftMirrorsTextAndIcon()
    {
        // Right-to-left is set only while the form is built and restored at once, so the geometry
        // read later is the mirrored layout the form was built with, and later tests run left to
        // right.
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        std::unique_ptr<TMessageForm> form =
            FormFor(QStringLiteral("Badge data loaded."), mtInformation, MsgDlgButtons({mbOK}));
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        const QRect image = form->findChild<QLabel *>(QStringLiteral("Image"))->geometry();
        const QRect message = form->findChild<QLabel *>(QStringLiteral("Message"))->geometry();
        QVERIFY(!image.intersects(message));
        // Mirrored: the message lies to the left of the icon.
        QVERIFY(message.right() < image.left());
        QVERIFY(form->rect().contains(image) && form->rect().contains(message));
    }

    void emptyTextAndNoButtons()
    {
        std::unique_ptr<TMessageForm> form = FormFor(QString(), mtCustom, 0);
        // No buttons means neither a default nor a cancel button, yet the form still has a size.
        QVERIFY(form->Buttons().isEmpty());
        QVERIFY(!form->DefaultButton() && !form->CancelButton());
        QVERIFY(form->width() > 0 && form->height() > 0);
        bool openAfterEscape = false;
        // Escape has nothing to press and leaves the box open; close() then gives mrCancel.
        TModalDriver driver([&](QDialog *dialog) {
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
            openAfterEscape = dialog->isVisible();
            dialog->close();
        });
        QCOMPARE(form->exec(), int(mrCancel));
        QVERIFY(!driver.WatchdogFired);
        QVERIFY(openAfterEscape);
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("CR LF") << "First line.\r\nSecond line." << 2;
        QTest::newRow("LF") << "First line.\nSecond line." << 2;
        // CR LF followed by LF makes an empty middle line, so three lines are expected.
        QTest::newRow("CR LF then empty line")
            << "Failed to configure badge data source connection.\r\n\nApplication will now terminate." << 3;
    }

    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        std::unique_ptr<TMessageForm> form = FormFor(text, mtCustom, MsgDlgButtons({mbOK}));
        const auto *message = form->findChild<QLabel *>(QStringLiteral("Message"));
        const QFontMetrics metrics(message->font());
        // This is the height of one line, and the label's height divided by it gives the line
        // count; for example, three lines of 16 px give 48 / 16 = 3.
        const int oneLine = metrics.boundingRect(QRect(0, 0, 10000, 0), Qt::TextWordWrap, "X").height();
        QCOMPARE(message->height() / oneLine, lines);
        // No carriage return is left to be drawn as a character.
        QVERIFY(!message->text().contains(QLatin1Char('\r')));
        int widest = 0;
        // The label must be exactly as wide as its widest line, measured once CR LF is folded to
        // LF and the text is split.
        for (const QString &line : QString(text).replace("\r\n", "\n").split('\n'))
            widest =
                std::max(widest, metrics.boundingRect(QRect(0, 0, 10000, 0), Qt::TextWordWrap, line).width());
        QCOMPARE(message->width(), widest);
    }

    void messageIsPlainText()
    {
        const QString text = QStringLiteral("<b>Smith & Jones</b>");
        std::unique_ptr<TMessageForm> form = FormFor(text, mtInformation, MsgDlgButtons({mbOK}));
        const auto *message = form->findChild<QLabel *>(QStringLiteral("Message"));
        // Plain text, so the tags and & are shown as they are and not read as markup.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), text);
        // Wide enough for the tags and the ampersand drawn as themselves.
        QVERIFY(message->width() >= QFontMetrics(message->font()).horizontalAdvance(text));
    }

    void hiddenCopyForAssistiveTools()
    {
        const QString text = QStringLiteral("Discard changes to badge 12345?");
        std::unique_ptr<TMessageForm> form = FormFor(text, mtConfirmation, MsgDlgButtons({mbYes, mbNo}));
        auto *hidden = form->findChild<QLabel *>(QStringLiteral("HiddenMessage"));
        QVERIFY(hidden);
        QCOMPARE(hidden->text(), text);
        // A 1x1 label at the origin that takes no focus: it is there for assistive tools, not for
        // the eye.
        QCOMPARE(hidden->geometry(), QRect(0, 0, 1, 1));
        QCOMPARE(hidden->focusPolicy(), Qt::NoFocus);

        TModalDriver driver([&](QDialog *dialog) {
            // A failed check here returns only from the action without closing the dialog, so the
            // watchdog ends it and the WatchdogFired check fails as well.
            QVERIFY(hidden->isVisible());
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(hidden);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), text);
            QVERIFY(!accessible->state().invisible);
            QAccessibleInterface *window = QAccessible::queryAccessibleInterface(dialog);
            QVERIFY(window);
            // The hidden label must be a direct accessible child of the dialog, not merely
            // somewhere inside it.
            bool found = false;
            for (int i = 0; i < window->childCount(); ++i)
                found = found || window->child(i)->object() == hidden;
            QVERIFY(found);
            dialog->close();
        });
        form->exec();
        QVERIFY(!driver.WatchdogFired);
    }

    void ctrlCCopiesTheBox_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("expected");

        // Copied text runs: divider, caption, divider, message, divider, then each caption without
        // its & followed by three spaces, then CR LF and a closing divider.
        QTest::newRow("Abort Retry") << "T"
                                     << "M" << int(MsgDlgButtons({mbAbort, mbRetry}))
                                     << Divider + "T\r\n" + Divider + "M\r\n" + Divider +
                                            "Abort   Retry   \r\n" + Divider;
        QTest::newRow("accelerators removed, text verbatim")
            << "Brindlecor Tallivex Administrator"
            << "Line one.\r\nLine two." << int(MsgDlgButtons({mbYes, mbNo, mbNoToAll, mbYesToAll}))
            << Divider + "Brindlecor Tallivex Administrator\r\n" + Divider + "Line one.\r\nLine two.\r\n" +
                   Divider + "Yes   No   No to All   Yes to All   \r\n" + Divider;
        // An empty caption still gets its own empty line between two dividers.
        QTest::newRow("empty caption")
            << ""
            << "x" << int(MsgDlgButtons({mbOK}))
            << Divider + "\r\n" + Divider + "x\r\n" + Divider + "OK   \r\n" + Divider;
    }

    void ctrlCCopiesTheBox()
    {
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(int, buttons);
        QFETCH(QString, expected);

        QClipboard *clipboard = QGuiApplication::clipboard();
        QString afterShiftedCtrlC;
        QString afterCtrlC;
        TModalDriver driver([&](QDialog *dialog) {
            // Cleared first, so any text after the shifted key can only have come from the box.
            clipboard->clear();
            // Ctrl with another modifier is not the copy key.
            QTest::keyClick(KeyTarget(dialog), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
            afterShiftedCtrlC = clipboard->text();
            QTest::keyClick(KeyTarget(dialog), Qt::Key_C, Qt::ControlModifier);
            afterCtrlC = clipboard->text();
            // Copying leaves the box open.
            QVERIFY(dialog->isVisible());
            dialog->close();
        });
        TimedMessageDlg(caption, text, mtError, static_cast<TMsgDlgButtons>(buttons), 0, -1, -1, 0);
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(afterShiftedCtrlC, QString());
        QCOMPARE(afterCtrlC, expected);
    }

    void timeoutClosesWithCancel()
    {
        std::unique_ptr<TMessageForm> form = FormFor(QStringLiteral("x"), mtWarning, MsgDlgButtons({mbOK}));
        // The timeout defaults to 60 and starts switched off; SetTimeout changes the value.
        QCOMPARE(form->Timeout(), 60);
        QVERIFY(!form->TimeoutEnabled());
        form->SetTimeout(5);
        QCOMPARE(form->Timeout(), 5);

        // Nobody answers: the box closes by itself with the cancel result,
        // even though it has no Cancel button.
        bool opened = false;
        // The action only notes that the box opened and gives no answer, so the box must close on
        // its own.
        TModalDriver driver([&](QDialog *) { opened = true; });
        const int result = TimedMessageDlg(QStringLiteral("T"), QStringLiteral("Unanswered"), mtWarning,
                                           MsgDlgButtons({mbYes, mbNo}), 0, -1, -1, 1);
        QVERIFY(opened);
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(result, int(mrCancel));
    }

    void timerEventSeesTheOpenBox()
    {
        int calls = 0;
        TMessageForm *seen = nullptr;
        QDialog *shown = nullptr;
        TModalDriver driver([&](QDialog *dialog) { shown = dialog; });
        const int result =
            TimedMessageDlg(QStringLiteral("T"), QStringLiteral("Waiting"), mtInformation,
                            MsgDlgButtons({mbOK}), 0, -1, -1, QString(), mbOK, 0, [&](TMessageForm *sender) {
                                ++calls;
                                seen = sender;
                                sender->done(mrIgnore);
                            });
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(result, int(mrIgnore));
        QCOMPARE(calls, 1);
        // The sender must be the very dialog the driver saw as the active modal widget.
        QCOMPARE(static_cast<QDialog *>(seen), shown);
    }

    void sessionEndClosesWithCancel()
    {
        std::unique_ptr<TMessageForm> form =
            FormFor(QStringLiteral("x"), mtConfirmation, MsgDlgButtons({mbAbort, mbRetry}));
        // SessionEnding, called while the box is open, ends it with mrCancel even though the set
        // has no Cancel.
        TModalDriver driver([&](QDialog *) { form->SessionEnding(); });
        QCOMPARE(form->exec(), int(mrCancel));
        QVERIFY(!driver.WatchdogFired);
    }

    void placement_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("xCentred");
        QTest::addColumn<bool>("yCentred");
        // Non-negative values are positions, zero included; a negative value centres the box on
        // that axis.
        QTest::newRow("both given") << 10 << 20 << false << false;
        QTest::newRow("zero is a position") << 0 << 0 << false << false;
        QTest::newRow("both negative: centred") << -1 << -1 << true << true;
        QTest::newRow("only X") << 15 << -1 << false << true;
        QTest::newRow("only Y") << -5 << 25 << true << false;
    }

    void placement()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, xCentred);
        QFETCH(bool, yCentred);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QRect placed;
        TModalDriver driver([&](QDialog *dialog) {
            placed = QRect(dialog->pos(), dialog->size());
            dialog->close();
        });
        ShowMessagePosEx(QStringLiteral("T"), QStringLiteral("Placed"), x, y);
        QVERIFY(!driver.WatchdogFired);
        // Centred within 1 px, since halving an odd size rounds.
        if (xCentred)
            QVERIFY(qAbs(placed.x() + placed.width() / 2 - screen.center().x()) <= 1);
        else
            QCOMPARE(placed.x(), x);
        if (yCentred)
            QVERIFY(qAbs(placed.y() + placed.height() / 2 - screen.center().y()) <= 1);
        else
            QCOMPARE(placed.y(), y);
    }

    void helpButtonShowsHelpInsteadOfClosing()
    {
        bool openAfterHelp = false;
        QList<QList<QVariant>> requests;
        TModalDriver driver([&](QDialog *dialog) {
            auto *form = qobject_cast<TMessageForm *>(dialog);
            QVERIFY(form);
            // The spy is created inside the action, on the form the function built, before Help is
            // clicked.
            QSignalSpy spy(form, &TMessageForm::HelpRequested);
            form->findChild<QPushButton *>(QStringLiteral("Help"))->click();
            openAfterHelp = dialog->isVisible();
            for (const QList<QVariant> &request : spy)
                requests.append(request);
            // Escape then ends the box with mrOk, as in the OK-alone row.
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Escape);
        });
        const int result = MessageDlgPosHelpEx(QStringLiteral("T"), QStringLiteral("Help?"), mtInformation,
                                               MsgDlgButtons({mbOK, mbHelp}), 77, -1, -1, QString());
        QVERIFY(!driver.WatchdogFired);
        QVERIFY(openAfterHelp);
        QCOMPARE(requests.size(), 1);
        // The help context 77 that was passed in arrives as the signal's second argument.
        QCOMPARE(requests.first().at(1).toInt(), 77);
        QCOMPARE(result, int(mrOk));
    }

    void inputQuery_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QChar>("passwordChar");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("value");

        // The initial text is fully selected, so typing replaces it.
        QTest::newRow("OK takes typed text over the selection") << "old"
                                                                << "Night shift"
                                                                << "ok" << QChar() << true << "Night shift";
        QTest::newRow("Enter accepts the value unchanged") << "Ward 4"
                                                           << ""
                                                           << "enter" << QChar() << true << "Ward 4";
        // Leading and trailing blanks come back untouched.
        QTest::newRow("blanks kept for the caller to trim") << ""
                                                            << " a "
                                                            << "ok" << QChar() << true << " a ";
        QTest::newRow("Cancel leaves the value") << "keep"
                                                 << "other"
                                                 << "cancel" << QChar() << false << "keep";
        QTest::newRow("Escape leaves the value") << "keep"
                                                 << "other"
                                                 << "escape" << QChar() << false << "keep";
        QTest::newRow("close button leaves the value") << "keep"
                                                       << "other"
                                                       << "close" << QChar() << false << "keep";
        // '*' masks each typed character in the field, while the value returned is the clear text.
        QTest::newRow("password masked") << ""
                                         << "secret"
                                         << "ok" << QChar('*') << true << "secret";
    }

    void inputQuery()
    {
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(QChar, passwordChar);
        QFETCH(bool, accepted);
        QFETCH(QString, value);

        QString title, selected, shown;
        QRect promptArea, editArea, okArea, cancelArea, client;
        TModalDriver driver([&](QDialog *dialog) {
            title = dialog->windowTitle();
            client = dialog->rect();
            auto *edit = dialog->findChild<QLineEdit *>();
            QVERIFY(edit);
            // The edit has focus on opening, and its whole initial value is selected.
            QCOMPARE(dialog->focusWidget(), edit);
            promptArea = dialog->findChild<QLabel *>(QStringLiteral("Prompt"))->geometry();
            editArea = edit->geometry();
            okArea = dialog->findChild<QPushButton *>(QStringLiteral("OK"))->geometry();
            cancelArea = dialog->findChild<QPushButton *>(QStringLiteral("Cancel"))->geometry();
            selected = edit->selectedText();
            if (!typed.isEmpty())
                QTest::keyClicks(edit, typed);
            shown = edit->displayText();
            if (action == "ok")
                dialog->findChild<QPushButton *>(QStringLiteral("OK"))->click();
            else if (action == "enter")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (action == "cancel")
                dialog->findChild<QPushButton *>(QStringLiteral("Cancel"))->click();
            else if (action == "escape")
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                dialog->close();
        });
        // InputQueryEx changes edited only on accept; Cancel, Escape and close leave the initial
        // value.
        QString edited = initial;
        const bool answer = InputQueryEx(QStringLiteral("Brindlecor Tallivex Administrator"),
                                         QStringLiteral("Name for new Schedule"), edited, passwordChar);
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(answer, accepted);
        QCOMPARE(edited, value);
        QCOMPARE(title, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(selected, initial);
        // When masked, one password character is shown per typed one, so "secret" shows as six
        // asterisks; otherwise the typed text shows, or the initial text when nothing was typed.
        if (!passwordChar.isNull())
            QCOMPARE(shown, QString(typed.size(), passwordChar));
        else
            QCOMPARE(shown, typed.isEmpty() ? initial : typed);

        // Prompt, edit field and the button row stack without overlapping.
        QVERIFY(client.contains(promptArea) && client.contains(editArea));
        QVERIFY(client.contains(okArea) && client.contains(cancelArea));
        QVERIFY(editArea.top() > promptArea.bottom());
        QVERIFY(okArea.top() > editArea.bottom());
        QCOMPARE(okArea.top(), cancelArea.top());
        QVERIFY(okArea.right() < cancelArea.left());
        QVERIFY(promptArea.width() <= editArea.width());
    }

    void inputQueryLimitsLength()
    {
        int maxLength = 0;
        TModalDriver driver([&](QDialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            maxLength = edit->maxLength();
            // Inserting 3000 characters is cut to maxLength, so the value returned is 2048
            // characters long.
            edit->insert(QString(3000, QLatin1Char('x')));
            dialog->findChild<QPushButton *>(QStringLiteral("OK"))->click();
        });
        QString value;
        QVERIFY(InputQueryEx(QStringLiteral("T"), QStringLiteral("Name"), value));
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(maxLength, 2048);
        QCOMPARE(value.size(), 2048);
    }

    void realProvider_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("defaultName");
        QTest::addColumn<int>("enterResult");

        QTest::newRow("message box, usual default")
            << "message"
            << "Caption" << QStringList{"Yes", "No"} << "Yes" << int(mrYes);
        QTest::newRow("message box, chosen default")
            << "message-default-no"
            << "Caption" << QStringList{"Yes", "No"} << "No" << int(mrNo);
        QTest::newRow("information box") << "information"
                                         << "Caption" << QStringList{"OK"} << "OK" << int(mrOk);
        QTest::newRow("error box: application title")
            << "error"
            << "Tallivex Test" << QStringList{"OK"} << "OK" << int(mrOk);
    }

    void realProvider()
    {
        QFETCH(QString, operation);
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        QFETCH(QString, defaultName);
        QFETCH(int, enterResult);

        // The real provider shows a TMessageForm, and Return presses whichever default it chose.
        TBRXDialogProvider provider;
        QString seenTitle, seenText, seenDefault;
        QStringList seenButtons;
        bool hasIcon = false;
        TModalDriver driver([&](QDialog *dialog) {
            auto *form = qobject_cast<TMessageForm *>(dialog);
            QVERIFY(form);
            seenTitle = form->windowTitle();
            seenText = form->MessageText();
            seenButtons = NamesOf(form->Buttons());
            seenDefault = form->DefaultButton() ? form->DefaultButton()->objectName() : QString();
            hasIcon = form->findChild<QLabel *>(QStringLiteral("Image")) != nullptr;
            QTest::keyClick(KeyTarget(dialog), Qt::Key_Return);
        });
        int result = mrNone;
        // With no default passed, Yes is the default; passing mbNo makes No the default, and Enter
        // answers mrNo.
        if (operation == "message")
            result = provider.MessageBox("Caption", "Text", mtConfirmation, MsgDlgButtons({mbYes, mbNo}),
                                         std::nullopt, 0);
        else if (operation == "message-default-no")
            result =
                provider.MessageBox("Caption", "Text", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), mbNo, 0);
        else if (operation == "information")
            provider.InformationBox("Caption", "Text"), result = mrOk;
        else
            provider.ErrorBox("Text"), result = mrOk;
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenText, QStringLiteral("Text"));
        QCOMPARE(seenButtons, buttons);
        QCOMPARE(seenDefault, defaultName);
        QVERIFY(hasIcon);
        QCOMPARE(result, enterResult);
    }

    void realProviderInputBox()
    {
        TBRXDialogProvider provider;
        TModalDriver driver([&](QDialog *dialog) {
            // Early is selected on opening, so "Late" replaces it.
            QTest::keyClicks(dialog->findChild<QLineEdit *>(), "Late");
            QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Return);
        });
        QString value = "Early";
        QVERIFY(provider.InputBox("Caption", "Name for new Schedule", value, QChar()));
        QVERIFY(!driver.WatchdogFired);
        QCOMPARE(value, QStringLiteral("Late"));
    }

    void scriptedProviderAnswersInOrder()
    {
        TScriptedDialogProvider fake;
        int openDuringBox = 0;
        fake.ExpectMessageBox(mrRetry, [&] { ++openDuringBox; });
        fake.ExpectMessageBox(mrAbort);
        fake.ExpectInformationBox();
        fake.ExpectInputBox(true, QStringLiteral("Night shift"));
        fake.ExpectInputBox(false, QStringLiteral("ignored"));
        fake.ExpectErrorBox();

        // Called through the interface: the override declares no default arguments, so the shorter
        // calls below take their defaults from IDialogProvider.
        IDialogProvider &dialogs = fake;
        QCOMPARE(dialogs.MessageBox("Cap", "Failed to save badge data.", mtError,
                                    MsgDlgButtons({mbAbort, mbRetry})),
                 int(mrRetry));
        // whileOpen ran once, while the first box was being answered.
        QCOMPARE(openDuringBox, 1);
        QCOMPARE(dialogs.MessageBox("Cap", "Again", mtError, MsgDlgButtons({mbAbort, mbRetry}), mbAbort, 5),
                 int(mrAbort));
        dialogs.InformationBox("Cap", "Schedule names must be unique");
        QString name = "start";
        QVERIFY(dialogs.InputBox("Cap", "Name for new Schedule", name));
        QCOMPARE(name, QStringLiteral("Night shift"));
        // A declined input box returns false and leaves name as it was, whatever value was queued.
        QVERIFY(!dialogs.InputBox("Cap", "Name for new Schedule", name, QChar('*')));
        QCOMPARE(name, QStringLiteral("Night shift"));
        dialogs.ErrorBox("Boom");

        QVERIFY2(fake.Problems().isEmpty(), qPrintable(fake.Problems()));
        QCOMPARE(fake.PendingExpectations(), 0);
        const QList<TDialogCall> &calls = fake.Calls();
        QCOMPARE(calls.size(), 6);
        QCOMPARE(calls.at(0).Kind, TDialogKind::Message);
        QCOMPARE(calls.at(0).Caption, QStringLiteral("Cap"));
        QCOMPARE(calls.at(0).Text, QStringLiteral("Failed to save badge data."));
        QCOMPARE(calls.at(0).Type, mtError);
        QCOMPARE(calls.at(0).Buttons, MsgDlgButtons({mbAbort, mbRetry}));
        QVERIFY(!calls.at(0).DefaultButton);
        QCOMPARE(calls.at(1).DefaultButton, std::optional<TMsgDlgBtn>(mbAbort));
        QCOMPARE(calls.at(1).HelpContext, 5);
        QCOMPARE(calls.at(2).Kind, TDialogKind::Information);
        QCOMPARE(calls.at(2).Text, QStringLiteral("Schedule names must be unique"));
        QCOMPARE(calls.at(3).Value, QStringLiteral("start"));
        QCOMPARE(calls.at(4).PasswordChar, QChar('*'));
        QCOMPARE(calls.at(5).Kind, TDialogKind::Error);
        // The error box's caption is the display name set in initTestCase.
        QCOMPARE(calls.at(5).Caption, QStringLiteral("Tallivex Test"));
        QCOMPARE(calls.at(5).Text, QStringLiteral("Boom"));
    }

    void scriptedProviderReportsSurprises()
    {
        TScriptedDialogProvider fake;
        IDialogProvider &dialogs = fake;
        fake.ExpectInputBox(true, QStringLiteral("x"));

        // A box of another kind than the next expected one is a surprise; it
        // answers as a closed box and leaves the expectation waiting.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("unexpected message box \"Cap\": \"Discard changes\\?\""));
        QCOMPARE(dialogs.MessageBox("Cap", "Discard changes?", mtConfirmation, MsgDlgButtons({mbYes, mbNo})),
                 int(mrCancel));
        // The input expectation is still at the head, so the next input box takes it.
        QCOMPARE(fake.PendingExpectations(), 1);

        QString value = "mine";
        QVERIFY(dialogs.InputBox("Cap", "Name", value));
        QCOMPARE(value, QStringLiteral("x"));

        // With the script used up, every further box is a surprise too.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unexpected input box .*expected no box"));
        value = "mine";
        // With the script empty, the box answers false and leaves value alone.
        QVERIFY(!dialogs.InputBox("Cap", "Name", value));
        QCOMPARE(value, QStringLiteral("mine"));

        QCOMPARE(fake.Calls().size(), 3);
        QVERIFY(!fake.Calls().at(0).Expected);
        QVERIFY(fake.Calls().at(1).Expected);
        QVERIFY(!fake.Calls().at(2).Expected);
        // Two surprises and no unused expectation give two lines, in the order the boxes came.
        const QStringList problems = fake.Problems().split('\n');
        QCOMPARE(problems.size(), 2);
        QVERIFY(problems.at(0).contains("unexpected message box"));
        QVERIFY(problems.at(1).contains("unexpected input box"));
    }

    void scriptedProviderReportsUnusedExpectations()
    {
        TScriptedDialogProvider fake;
        IDialogProvider &dialogs = fake;
        fake.ExpectMessageBox(mrYes);
        fake.ExpectInformationBox();
        QCOMPARE(dialogs.MessageBox("Cap", "Discard?", mtConfirmation, MsgDlgButtons({mbYes, mbNo})),
                 int(mrYes));
        // The message box used its expectation, so only the information box is left to report.
        QCOMPARE(fake.Problems(), QStringLiteral("expected information box never came"));
    }
};

// QTEST_MAIN builds the application and runs each private slot; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestBRXDialogs)
#include "TestBRXDialogs.moc"
