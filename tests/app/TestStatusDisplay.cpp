/*
 * Tests the status display window through its setters and getters: the start-up sequence the main
 * window runs, keeping texts across hide and show, when the message label is painted relative to
 * the caller and the event loop, how OLE-style booleans are read, the cancel button, and the
 * progress range. Each check reads the window back through child widgets found by object name
 * ("title", "message", "progress", "cancel"), so those names are part of what is tested. cleanup
 * runs after every test function and removes the class registration that RegisterAppComponents
 * made.
 */
#include "AppComponents.h"
#include "LoggingComponents.h"
#include "unitStatusDisplay.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Returns "<missing>" when no label has that object name, so a renamed label fails the comparison
// with a readable value instead of dereferencing null.
QString LabelText(const TStatusDisplay &display, const char *name)
{
    const auto *label = display.Window()->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// The texts a label showed each time it was painted.
class TPaintedTexts final : public QObject
{
public:
    explicit TPaintedTexts(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    QStringList Texts;

protected:
    // Records the watched label's text on every paint event. It returns false so the paint still
    // reaches the label.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint)
            Texts.append(m_label->text());
        return false;
    }

private:
    QLabel *m_label;
};

} // namespace

class TestStatusDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { UnregisterComClass(StatusDisplayProgID); }

    void startUpSequenceShowsTitleAndMessage()
    {
        RegisterAppComponents();
        const std::shared_ptr<IStatusDisplay> status = CreateStatusDisplay();
        QVERIFY(status);
        // The interface has no window accessor, so the object is cast to TStatusDisplay to reach
        // Window() for the widget checks.
        auto *display = dynamic_cast<TStatusDisplay *>(status.get());
        QVERIFY(display);

        // What the main window does once after creating it.
        status->Set_AllowCancel(OleFalse);
        status->Set_StayOnTop(OleFalse);
        status->Set_Title(QStringLiteral("Brindlecor Tallivex Administrator"));
        status->Set_Message(QStringLiteral("Loading..."));
        // Setting the title, message and options does not show the window; it stays hidden until
        // Set_Visible.
        QCOMPARE(status->Get_Visible(), OleFalse);
        status->Set_Visible(OleTrue);

        QVERIFY(display->Window()->isVisible());
        QCOMPARE(status->Get_Visible(), OleTrue);
        QVERIFY(display->Window()->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!display->Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(LabelText(*display, "title"), QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(LabelText(*display, "message"), QStringLiteral("Loading..."));
        const auto *progress = display->Window()->findChild<QProgressBar *>(QStringLiteral("progress"));
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(progress->maximum(), 0); // indeterminate
        QVERIFY(!display->Window()->findChild<QPushButton *>(QStringLiteral("cancel"))->isVisible());

        status->Set_Visible(OleFalse);
        QVERIFY(!display->Window()->isVisible());
        QCOMPARE(status->Get_Visible(), OleFalse);
    }

    void keepsItsTextsWhileHiddenAndShownAgain()
    {
        TStatusDisplay display;
        display.Set_Title(QStringLiteral("Brindlecor Tallivex Administrator"));
        display.Set_Message(QStringLiteral("Saving User"));
        display.Set_Visible(OleTrue);
        // The message is changed while hidden, so showing again must refresh the label from the
        // stored text and not only when the text is set.
        display.Set_Visible(OleFalse);
        display.Set_Message(QStringLiteral("Deleting Users..."));
        display.Set_Visible(OleTrue);
        QCOMPARE(display.Get_Title(), QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(display.Get_Message(), QStringLiteral("Deleting Users..."));
        QCOMPARE(LabelText(display, "message"), QStringLiteral("Deleting Users..."));
        // Changed while shown: the window shows the new text at once.
        display.Set_Message(QStringLiteral("Retrieving data from server..."));
        QCOMPARE(LabelText(display, "message"), QStringLiteral("Retrieving data from server..."));
        // Texts are shown as they are, never as markup.
        display.Set_Message(QStringLiteral("<b>x</b>"));
        // PlainText format keeps "<b>x</b>" from being rendered as bold text.
        QCOMPARE(display.Window()->findChild<QLabel *>(QStringLiteral("message"))->textFormat(),
                 Qt::PlainText);
    }

    // The display shows the text it was given as soon as the event loop
    // runs (a change while it is on screen at once), and never runs the
    // event loop itself: no other handler of the program runs in the middle
    // of the caller's work.
    void paintedWithoutRunningOtherHandlers_data()
    {
        // Each row gives the steps run first ("before", comma-separated show or hide), the call
        // under test, and atOnce. atOnce says whether a paint must already have happened when the
        // call returns; only a display already on screen must paint before returning.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("first show") << ""
                                    << "show" << false;
        QTest::newRow("shown again after hiding") << "show,hide"
                                                  << "show" << false;
        QTest::newRow("shown while on screen") << "show"
                                               << "show" << true;
        QTest::newRow("message while on screen") << "show"
                                                 << "message" << true;
    }

    void paintedWithoutRunningOtherHandlers()
    {
        QFETCH(QString, before);
        QFETCH(QString, call);
        QFETCH(bool, atOnce);
        TStatusDisplay display;
        display.Set_Message(QStringLiteral("Loading..."));
        // SkipEmptyParts makes the empty "first show" row run no steps.
        for (const QString &step : before.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            display.Set_Visible(step == QLatin1String("show") ? OleTrue : OleFalse);
            // After each show it waits for the window to be exposed, so the following call finds
            // it on screen. A hide step passes without waiting.
            QVERIFY(QTest::qWaitForWindowExposed(display.Window()) || step != QLatin1String("show"));
        }
        // The recorder is attached only after the setup steps, so only paints caused by the call
        // under test are counted.
        TPaintedTexts painted(display.Window()->findChild<QLabel *>(QStringLiteral("message")));
        bool otherHandlerRan = false;
        // This handler is posted before the call. If showing or painting ran the event loop, it
        // would run and set otherHandlerRan.
        QTimer::singleShot(0, display.Window(), [&otherHandlerRan] { otherHandlerRan = true; });
        QString expected = QStringLiteral("Loading...");
        if (call == QLatin1String("message")) {
            expected = QStringLiteral("Retrieving data from server...");
            display.Set_Message(expected);
        } else {
            display.Set_Visible(OleTrue);
        }
        QVERIFY(!otherHandlerRan);
        if (atOnce)
            QVERIFY2(!painted.Texts.isEmpty(),
                     "the display on screen was not painted before the call returned");
        else
            QTRY_VERIFY2_WITH_TIMEOUT(!painted.Texts.isEmpty(), "the shown display was not painted", 30000);
        // The last paint is the most recent one, and it must show the expected text.
        QCOMPARE(painted.Texts.last(), expected);
    }

    void anyNonZeroOleBooleanIsTrue_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("visible");
        // -1 is the usual OLE true value, while 1 and 0x100 check that any non-zero value counts
        // as true. The getters must hand back OleTrue rather than the value passed in.
        QTest::newRow("OLE true") << -1 << true;
        QTest::newRow("one") << 1 << true;
        QTest::newRow("other") << 0x100 << true;
        QTest::newRow("false") << 0 << false;
    }

    void anyNonZeroOleBooleanIsTrue()
    {
        QFETCH(int, value);
        QFETCH(bool, visible);
        TStatusDisplay display;
        display.Set_Visible(WordBool(value));
        QCOMPARE(display.Window()->isVisible(), visible);
        QCOMPARE(display.Get_Visible(), visible ? OleTrue : OleFalse);
        display.Set_StayOnTop(WordBool(value));
        QCOMPARE(display.Get_StayOnTop(), visible ? OleTrue : OleFalse);
        // Switching the option does not hide or show the window.
        QCOMPARE(display.Window()->isVisible(), visible);
        // The stay-on-top option is checked as the window flag itself.
        QCOMPARE(display.Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), visible);
    }

    void cancelButtonWhenAllowed()
    {
        TStatusDisplay display;
        display.Set_AllowCancel(OleTrue);
        display.Set_Visible(OleTrue);
        auto *cancel = display.Window()->findChild<QPushButton *>(QStringLiteral("cancel"));
        QVERIFY(cancel->isVisible());
        QCOMPARE(display.Get_Cancelled(), OleFalse);
        // click() emits clicked synchronously, so the cancelled state can be read right away
        // without running the event loop.
        cancel->click();
        QCOMPARE(display.Get_Cancelled(), OleTrue);
        // Showing it again starts a new operation.
        display.Set_Visible(OleFalse);
        display.Set_Visible(OleTrue);
        QCOMPARE(display.Get_Cancelled(), OleFalse);
    }

    void determinateProgressWithAMaximum()
    {
        TStatusDisplay display;
        display.Set_ProgressMax(10);
        display.Set_Progress(3);
        auto *progress = display.Window()->findChild<QProgressBar *>(QStringLiteral("progress"));
        QCOMPARE(progress->maximum(), 10);
        QCOMPARE(progress->value(), 3);
        // A progress of 50 above the maximum of 10 is shown as 10.
        display.Set_Progress(50);
        QCOMPARE(progress->value(), 10);
        // A maximum of 0 puts the bar back in its indeterminate state.
        display.Set_ProgressMax(0);
        QCOMPARE(progress->maximum(), 0);
    }
};

QTEST_MAIN(TestStatusDisplay)
#include "TestStatusDisplay.moc"
