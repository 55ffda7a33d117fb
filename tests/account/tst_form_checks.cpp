// The shared e-mail and password-length checks, case by case.
#include "screens/form_checks.h"

#include <QTest>

// Runs under QTEST_GUILESS_MAIN because the checks work on plain strings and need no window.
class FormChecksTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a text with its expected message. A default QString means the address is
    // accepted.
    void email_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("Enter your email address");
        const QString invalid = QStringLiteral("Enter a valid email address");
        QTest::newRow("empty") << "" << empty;
        QTest::newRow("blanks only") << " \t " << empty;
        QTest::newRow("plain") << "ann@example.com" << QString();
        QTest::newRow("blanks around are trimmed") << "  ann@example.com \t" << QString();
        // U+00A0 counts as a blank: trimmed at the ends, but refused inside the address like a
        // space, tab or newline.
        QTest::newRow("no-break spaces around are trimmed") << "\u00A0ann@example.com\u00A0" << QString();
        QTest::newRow("capitals and subdomains") << "Ann.Lee@Mail.Example.CO" << QString();
        QTest::newRow("anything but @ and blanks") << "a+b!#@x-y.z" << QString();
        QTest::newRow("blank inside") << "ann lee@example.com" << invalid;
        QTest::newRow("tab inside") << "ann@exa\tmple.com" << invalid;
        QTest::newRow("no-break space inside") << "ann@exa\u00A0mple.com" << invalid;
        QTest::newRow("newline inside") << "ann@example.com\nx" << invalid;
        QTest::newRow("second @") << "ann@x@example.com" << invalid;
        QTest::newRow("no dot after @") << "ann.lee@example" << invalid;
        QTest::newRow("nothing before @") << "@example.com" << invalid;
        QTest::newRow("nothing between @ and dot") << "ann@.com" << invalid;
        QTest::newRow("nothing after the last dot") << "ann@example." << invalid;
        QTest::newRow("no @") << "ann.example.com" << invalid;
    }

    void email()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        const QString result = FormChecks::emailError(text);
        QCOMPARE(result, message);
        // QCOMPARE treats null and empty QStrings as equal. This line pins down that acceptance is
        // signalled by a null QString, not an empty one.
        QCOMPARE(result.isNull(), message.isEmpty());
    }

    void passwordLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("five") << "12345" << false;
        QTest::newRow("six") << "123456" << true;
        // Length is counted without trimming: six blanks pass, while " 123 " has five units and
        // fails.
        QTest::newRow("six blanks") << "      " << true;
        QTest::newRow("five with blanks around counts as typed") << " 123 " << false;
        // U+1F600 is two UTF-16 code units.
        QTest::newRow("outside the BMP counts two: five units") << QStringLiteral("abc\U0001F600") << false;
        // "abcd" plus the two-unit emoji makes six units, the smallest length accepted.
        QTest::newRow("outside the BMP counts two: six units") << QStringLiteral("abcd\U0001F600") << true;
    }

    void passwordLength()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const QString result = FormChecks::passwordLengthError(text);
        if (accepted)
            QVERIFY(result.isNull());
        else
            QCOMPARE(result, QStringLiteral("Password must be at least 6 characters"));
    }
};

QTEST_GUILESS_MAIN(FormChecksTest)
#include "tst_form_checks.moc"
