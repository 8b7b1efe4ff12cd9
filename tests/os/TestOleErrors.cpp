/*
 * Checks the OLE error types. EOleException tidies its message and falls back to a text built from
 * its code. OleFailure::FromException turns any caught exception into a code, a description and a
 * source, and Raise turns such a failure back into an EOleException. The message test is fed by
 * data rows; the other slots build their input by hand.
 */
#include "Exceptions.h"

#include <QTest>

#include <stdexcept>

class TestOleErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalisesMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept") << "Server refused" << -1 << "Server refused";
        // Trailing full stops and blanks, CR and LF included, are stripped even when they
        // alternate. A full stop inside the text stays, as the next row shows.
        QTest::newRow("trailing full stops and blanks") << "Failed. . \r\n" << -1 << "Failed";
        QTest::newRow("inner full stop kept") << "a.b." << -1 << "a.b";
        // When nothing is left, the message becomes "OLE error" followed by the code as eight
        // uppercase hex digits of its 32-bit pattern. For example, -21000 is 0xFFFFADF8 in two's
        // complement.
        QTest::newRow("empty") << "" << int(0x8000FFFF) << "OLE error 8000FFFF";
        QTest::newRow("only dots") << "..." << -21000 << "OLE error FFFFADF8";
    }

    void normalisesMessage()
    {
        QFETCH(QString, message);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QCOMPARE(EOleException(message, code).Message(), expected);
    }

    void failureKeepsNegativeOleCode()
    {
        const OleFailure failure =
            OleFailure::FromException(EOleException(QStringLiteral("Error Message"), -21000, QStringLiteral("src")));
        QCOMPARE(failure.code, -21000);
        QCOMPARE(failure.description, QStringLiteral("Error Message"));
        QCOMPARE(failure.source, QStringLiteral("src"));
    }

    void failureOfOtherErrorsIsUnexpected_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain error") << 0;
        QTest::newRow("OLE error with positive code") << 1;
        QTest::newRow("standard exception") << 2;
    }

    void failureOfOtherErrorsIsUnexpected()
    {
        QFETCH(int, kind);
        OleFailure failure;
        // Only an EOleException with a negative code keeps its code. A plain Exception, an
        // EOleException with code 5 and a std::runtime_error all map to HResult::E_UNEXPECTED_,
        // but each keeps its text as the description.
        if (kind == 0)
            failure = OleFailure::FromException(Exception(QStringLiteral("boom")));
        else if (kind == 1)
            failure = OleFailure::FromException(EOleException(QStringLiteral("boom"), 5));
        else
            failure = OleFailure::FromException(std::runtime_error("boom"));
        QCOMPARE(failure.code, HResult::E_UNEXPECTED_);
        QCOMPARE(failure.description, QStringLiteral("boom"));
    }

    void raiseGivesOleError()
    {
        OleFailure failure;
        failure.code = -4000;
        failure.description = QStringLiteral("no server.");
        try {
            failure.Raise();
            // This is reached only if Raise returns normally. The description is normalised the
            // same way as in normalisesMessage.
            QFAIL("no exception");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode(), -4000);
            QCOMPARE(e.Message(), QStringLiteral("no server"));
        }
    }
};

QTEST_GUILESS_MAIN(TestOleErrors)
#include "TestOleErrors.moc"
