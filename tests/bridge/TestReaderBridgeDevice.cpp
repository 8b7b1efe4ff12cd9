#include "BridgeFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A keyboard made by the kernel's uinput: a real evdev device, with a node
// in /dev/input, that types what the test writes.
class TVirtualKeyboard
{
public:
    ~TVirtualKeyboard() { Remove(); }

    // False, with the reason in Error, where uinput or device nodes are not
    // to be had.
    bool Create()
    {
        m_fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return Fail(QStringLiteral("cannot open /dev/uinput: ") +
                        QString::fromLocal8Bit(std::strerror(errno)));
        bool ok = ::ioctl(m_fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(m_fd, UI_SET_EVBIT, EV_SYN) == 0;
        for (int code = KEY_1; code <= KEY_0; ++code)
            ok = ok && ::ioctl(m_fd, UI_SET_KEYBIT, code) == 0;
        ok = ok && ::ioctl(m_fd, UI_SET_KEYBIT, KEY_ENTER) == 0;
        uinput_setup setup{};
        setup.id.bustype = BUS_USB;
        setup.id.vendor = 0x1209;
        setup.id.product = 0x0001;
        std::strncpy(setup.name, "Tallivex test reader", UINPUT_MAX_NAME_SIZE - 1);
        ok = ok && ::ioctl(m_fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(m_fd, UI_DEV_CREATE) == 0;
        std::array<char, 64> sysName{};
        ok = ok && ::ioctl(m_fd, UI_GET_SYSNAME(sysName.size() - 1), sysName.data()) >= 0;
        if (!ok)
            return Fail(QStringLiteral("uinput refused the keyboard: ") +
                        QString::fromLocal8Bit(std::strerror(errno)));

        // Its evdev handler's node: /sys/devices/virtual/input/inputN/eventM.
        const QDir sys(QStringLiteral("/sys/devices/virtual/input/") + QString::fromLatin1(sysName.data()));
        QStringList handlers;
        WaitUntil(
            [&] {
                handlers = sys.entryList({QStringLiteral("event*")}, QDir::Dirs);
                return !handlers.isEmpty();
            },
            10000);
        if (handlers.isEmpty())
            return Fail(QStringLiteral("no evdev handler for ") + sys.path());
        m_node = QStringLiteral("/dev/input/") + handlers.constFirst();
        if (!WaitUntil([&] { return QFile::exists(m_node); }, 10000))
            return Fail(QStringLiteral("no device node %1 appeared").arg(m_node));
        return true;
    }

    // Types Text ('\n' for Enter) at once, press and release with a report
    // each, as a reader does.
    void Type(const QString &Text)
    {
        for (const QChar c : Text) {
            const uint16_t code = c == QLatin1Char('\n')  ? KEY_ENTER
                                  : c == QLatin1Char('0') ? KEY_0
                                                          : static_cast<uint16_t>(KEY_1 + c.unicode() - '1');
            Emit(EV_KEY, code, 1);
            Emit(EV_SYN, SYN_REPORT, 0);
            Emit(EV_KEY, code, 0);
            Emit(EV_SYN, SYN_REPORT, 0);
        }
    }

    // Unplugs it.
    void Remove()
    {
        if (m_fd < 0)
            return;
        ::ioctl(m_fd, UI_DEV_DESTROY);
        ::close(m_fd);
        m_fd = -1;
    }

    const QString &Node() const { return m_node; }
    QString Error;

private:
    bool Fail(const QString &why)
    {
        Error = why;
        Remove();
        return false;
    }

    void Emit(uint16_t type, uint16_t code, int32_t value)
    {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        if (::write(m_fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
            qWarning("uinput did not take an event: %s", std::strerror(errno));
    }

    int m_fd = -1;
    QString m_node;
};

bool Link(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

// tallivex-reader-bridge on a real input device: a virtual keyboard that
// udev would link in /dev/input/by-id, linked here in a folder of the test.
class TestReaderBridgeDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        TReaderProbe::Register();
    }
    void cleanupTestCase() { QVERIFY(m_messaged.Stop()); }

    // Grabbed while it is there; unplugged, it is waited for; plugged in
    // again at the same path, it is read again.
    void keyboardComesAndGoes()
    {
        auto keyboard = std::make_unique<TVirtualKeyboard>();
        if (!keyboard->Create())
            QSKIP(
                qPrintable(QStringLiteral("no virtual keyboard to test with (%1): the test needs the uinput "
                                          "module and write access to /dev/uinput")
                               .arg(keyboard->Error)));
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
        const QString link = dir.filePath(QStringLiteral("by-id/usb-Tallivex_test_reader-event-kbd"));
        QVERIFY(Link(keyboard->Node(), link));

        TBridgeProcess bridge;
        // The keys are written at once; a busy machine may still pause
        // between two of them longer than a reader would.
        QVERIFY2(bridge.Start({QStringLiteral("--device"), link, QStringLiteral("--max-gap"),
                               QStringLiteral("10000")}),
                 qPrintable(bridge.Error));
        QCOMPARE(TReaderProbe::WaitFor(1), QStringList{ConnectedKind});
        QVERIFY2(bridge.Stderr().contains(QLatin1String("reader connected: Tallivex test reader")),
                 qPrintable(bridge.Stderr()));

        const int other = ::open(QFile::encodeName(keyboard->Node()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(other >= 0);
        const int grabbed = ::ioctl(other, EVIOCGRAB, 1);
        const int grabError = errno;
        ::close(other);
        QCOMPARE(grabbed, -1);
        QCOMPARE(grabError, EBUSY);

        keyboard->Type(QStringLiteral("4711\n"));
        QCOMPARE(TReaderProbe::WaitFor(1), QStringList{QStringLiteral("SCAN_USER 1267|26")});

        keyboard->Remove();
        QVERIFY(QFile::remove(link));
        QCOMPARE(TReaderProbe::WaitFor(1), QStringList{DisconnectedKind});
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("waiting for it to come back")),
                 qPrintable(bridge.Stderr()));

        keyboard = std::make_unique<TVirtualKeyboard>();
        QVERIFY2(keyboard->Create(), qPrintable(keyboard->Error));
        QVERIFY(Link(keyboard->Node(), link));
        QCOMPARE(TReaderProbe::WaitFor(1), QStringList{ConnectedKind});
        keyboard->Type(QStringLiteral("4712\n"));
        QCOMPARE(TReaderProbe::WaitFor(1), QStringList{QStringLiteral("SCAN_USER 1268|26")});

        bridge.Terminate();
        QVERIFY2(bridge.Finish(), qPrintable(bridge.Stderr()));
        QCOMPARE(bridge.ExitCode(), 0);
        QCOMPARE(TReaderProbe::TakeAll(), QStringList{DisconnectedKind});
    }

private:
    TMessagedProcess m_messaged;
};

QTEST_GUILESS_MAIN(TestReaderBridgeDevice)
#include "TestReaderBridgeDevice.moc"
