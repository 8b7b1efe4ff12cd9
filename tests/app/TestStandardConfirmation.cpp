// The platform's stock confirmation box the window asks before deleting.

#include "unitDialogProvider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Checks the answer StandardConfirmationBox returns for each way of closing the modal box, along
// with the box's title, text, icon, button captions and default button.
class TestStandardConfirmation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersAsTheButtonPressed_data()
    {
        // Each row pairs a way of closing the box with the expected result, so Enter picks the
        // default button (Yes) and Escape maps to No.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("Yes") << "Yes" << int(mrYes);
        QTest::newRow("No") << "No" << int(mrNo);
        QTest::newRow("Enter presses the default") << "Enter" << int(mrYes);
        QTest::newRow("Escape answers No") << "Escape" << int(mrNo);
    }

    void answersAsTheButtonPressed()
    {
        QFETCH(QString, action);
        QFETCH(int, result);
        QString title;
        QString text;
        QStringList captions;
        QString defaultCaption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The zero-delay timer fires only once the box's own modal loop runs inside
        // StandardConfirmationBox, so activeModalWidget is then the box. The lambda captures by
        // reference because it runs before that call returns.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (QAbstractButton *button : box->buttons())
                captions.append(button->text());
            defaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
            if (action == QLatin1String("Enter")) {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (action == QLatin1String("Escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                for (QAbstractButton *button : box->buttons()) {
                    // Captions carry the '&' accelerator marker, so "&Yes" is compared as "Yes"
                    // once the marker is removed.
                    if (button->text().remove(QLatin1Char('&')) == action)
                        button->click();
                }
            }
        });
        TBRXDialogProvider dialogs;
        const int answer = dialogs.StandardConfirmationBox(
            QStringLiteral("Are you sure you want to delete the selected items?"),
            MsgDlgButtons({mbYes, mbNo}));
        QCOMPARE(answer, result);
        QCOMPARE(title, QStringLiteral("Confirm"));
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete the selected items?"));
        QCOMPARE(icon, QMessageBox::Question);
        // Sorted so the comparison does not depend on the order in which buttons() lists the
        // buttons.
        captions.sort();
        QCOMPARE(captions, QStringList({"&No", "&Yes"}));
        QCOMPARE(defaultCaption, QStringLiteral("&Yes"));
    }
};

QTEST_MAIN(TestStandardConfirmation)
#include "TestStandardConfirmation.moc"
