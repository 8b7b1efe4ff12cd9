/*
 * Starts badge server processes on database files in a temporary directory and speaks to them over
 * raw connections, checking the welcome line, the user and schedule commands, malformed requests
 * and the reply length bound across protocol versions. Most tests share one server per version and
 * hash through server(), which caches each process in m_servers until cleanupTestCase stops it.
 * Shared servers keep tests apart only because each test draws badge IDs from uniqueBadge() or
 * uses domains and names of its own. scheduleCommands and replyTooLong must see exact lists, so
 * each starts a private server and stops it itself. Records are built with recordText and read
 * back through the TQVUser and APIText helpers, and zipBomb assembles a ZIP archive by hand for
 * the decompression checks.
 */
#include "AnsiCodePage.h"
#include "BadgeServerFixture.h"
#include "CommaText.h"
#include "unitAPICommands.h"
#include "unitHashClasses.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"
#include "unitTQVUser.h"

#include <QLocale>
#include <QMap>
#include <QTest>
#include <QUuid>
#include <map>
#include <zlib.h>

// tallivex-badge-server spoken to by hand, as clients of every protocol
// version speak to it: welcome, request layouts, keys, payloads, replies.
class TestBadgeServerProtocol : public QObject
{
    Q_OBJECT

private:
    // Holds every database file the servers write; QTemporaryDir removes the directory and its
    // contents when the test object is destroyed.
    QTemporaryDir m_dir;
    // Shared servers keyed by "version-hash", for example "3.0-MD5"; the map owns the processes,
    // so the pointers that server() hands out stay valid until the test object goes.
    std::map<QString, std::unique_ptr<TServerProcess>> m_servers;
    // Counter appended to badge IDs; it only grows, so within one test run each uniqueBadge() call
    // gets a new suffix.
    int m_unique = 0;

    // One server per version and hash, shared by the tests; each test keeps
    // to badge IDs and names of its own.
    TServerProcess *server(const QString &version, const QString &hash = QStringLiteral("MD5"))
    {
        // The key also names the database file, so "2.2-WHIRLPOOL" gets "2.2-WHIRLPOOL.sqlite" and
        // each version and hash pair keeps its own data.
        const QString key = version + QLatin1Char('-') + hash;
        auto found = m_servers.find(key);
        if (found != m_servers.end())
            return found->second.get();
        auto process = std::make_unique<TServerProcess>();
        QString error;
        // A failed start is logged and yields nullptr without being cached, so the caller's
        // QVERIFY fails and a later call for the same key tries to start the server again.
        if (!process->Start({QStringLiteral("--server-version"), version, QStringLiteral("--hash"), hash,
                             QStringLiteral("--db"), m_dir.filePath(key + QStringLiteral(".sqlite")),
                             QStringLiteral("--quiet")},
                            error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        // emplace returns the inserted map entry; handing out its pointer keeps ownership in
        // m_servers.
        return m_servers.emplace(key, std::move(process)).first->second.get();
    }

    // Builds "7", then the process ID, then the counter: with process ID 4242 the first call gives
    // "742421" and the second "742422". Including the process ID keeps badges apart from those a
    // run of another process may have left.
    QString uniqueBadge()
    {
        return QStringLiteral("7%1%2").arg(QCoreApplication::applicationPid()).arg(++m_unique);
    }

    // Returns the record text that TQVUser produces for one user, with a fixed bit count of 26;
    // extraName and pin stay empty unless given.
    static QString recordText(const QString &badge, const QString &domain, const QString &account,
                              const QString &extraName = QString(), const QString &pin = QString())
    {
        TQVUser user;
        user.SetBadgeID(badge);
        user.SetNTDomain(domain);
        user.SetNTName(account);
        user.SetNDSName(extraName);
        user.SetBitCount(26);
        user.SetPinData(pin);
        return user.GetQVUserInfo();
    }

    // A ZIP archive of one deflated member "data" whose headers declare
    // declaredSize bytes but whose stream inflates to inflatedSize zero bytes.
    static QByteArray zipBomb(qint64 inflatedSize, quint32 declaredSize)
    {
        // windowBits -15 makes zlib write raw deflate data with no zlib header or trailer, which
        // is the form a ZIP member with method 8 holds; level 9 gives the smallest stream.
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const QByteArray zeros(1024 * 1024, '\0');
        QByteArray deflated;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        // Feeds the same 1 MiB block of zeros on each pass; for 64 MiB that is 64 passes, and only
        // the pass starting at 63 MiB sets last so deflate is told to finish.
        for (qint64 done = 0; done < inflatedSize; done += zeros.size()) {
            const bool last = done + zeros.size() >= inflatedSize;
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            stream.avail_in = uInt(zeros.size());
            // deflate may leave output behind while the 64 KiB chunk is full, so the loop drains
            // chunk after chunk and stops only when a call leaves free space in it.
            do {
                stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
                stream.avail_out = uInt(chunk.size());
                deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                deflated.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        // ZIP stores every number little-endian; le32 writes the low 16 bits first, then the high
        // 16 bits.
        auto le16 = [](QByteArray &to, quint16 v) { to.append(char(v & 0xFF)).append(char(v >> 8)); };
        auto le32 = [&le16](QByteArray &to, quint32 v) {
            le16(to, quint16(v & 0xFFFF));
            le16(to, quint16(v >> 16));
        };
        // crc32 called with no data returns zlib's starting CRC value, and the same value goes
        // into both headers.
        const quint32 crc = quint32(crc32(0, nullptr, 0));
        QByteArray zip;
        // Local file header: signature, version needed 20, no flags, method 8 (deflate), zero time
        // and date, CRC, the real compressed size, then declaredSize as the uncompressed size the
        // reader is told to expect.
        le32(zip, 0x04034b50);
        le16(zip, 20);
        le16(zip, 0);
        le16(zip, 8);
        le16(zip, 0);
        le16(zip, 0);
        le32(zip, crc);
        le32(zip, quint32(deflated.size()));
        le32(zip, declaredSize);
        // The member name "data" is four bytes long and there is no extra field, so the deflated
        // stream follows the name directly.
        le16(zip, 4);
        le16(zip, 0);
        zip += "data";
        zip += deflated;
        // The central directory starts right after the member's data; its offset is needed by the
        // end record.
        const quint32 centralOffset = quint32(zip.size());
        // Central directory entry repeating the local header's CRC and sizes, with version made by
        // and needed both 20, empty extra and comment fields, zero attributes and a local header
        // offset of 0, since the archive's only member starts at its first byte.
        le32(zip, 0x02014b50);
        le16(zip, 20);
        le16(zip, 20);
        le16(zip, 0);
        le16(zip, 8);
        le16(zip, 0);
        le16(zip, 0);
        le32(zip, crc);
        le32(zip, quint32(deflated.size()));
        le32(zip, declaredSize);
        le16(zip, 4);
        le16(zip, 0);
        le16(zip, 0);
        le16(zip, 0);
        le16(zip, 0);
        le32(zip, 0);
        le32(zip, 0);
        zip += "data";
        const quint32 centralSize = quint32(zip.size()) - centralOffset;
        // End of central directory record: disk numbers 0, one entry on this disk and one in all,
        // the size and offset of the directory, and an empty archive comment.
        le32(zip, 0x06054b50);
        le16(zip, 0);
        le16(zip, 0);
        le16(zip, 1);
        le16(zip, 1);
        le32(zip, centralSize);
        le32(zip, centralOffset);
        le16(zip, 0);
        return zip;
    }

    // The server answers a plain request after whatever went before.
    void verifyStillServing(TServerProcess *process)
    {
        // Opens a fresh connection with no codecs; an unknown command word counts as Ok here, as
        // welcomeLine and GETALL on protocol 100 also assume, so this probe fails only if the
        // server stops accepting or answering connections.
        const auto probe = TRawBadgeClient(process->Host(), process->Port()).Send("bogus", QString());
        QVERIFY2(probe.Ok, probe.ReplyLine.constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every server's database lives in m_dir, so no test can run without it.
        QVERIFY(m_dir.isValid());
        InitCodecsForTests();
    }

    void cleanupTestCase()
    {
        // Each shared server must exit with code 0 when stopped, so a server that crashed during
        // any test fails the run here.
        for (auto &[key, process] : m_servers)
            QCOMPARE(process->Stop(), 0);
    }

    // Each row pairs a server version and hash with the hash ID and protocol number the welcome
    // must carry; the protocol does not follow the version in order, as 2.1 reports 101 while 2.0
    // reports 200.
    void welcomeLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("hashID");
        QTest::addColumn<uint>("protocol");

        // Protocol 100 sends no hash ID, so only its row leaves the column empty.
        const QString md5 = TMD5Hash::HashID();
        QTest::newRow("1.0 oldest") << "1.0"
                                    << "MD5" << QString() << 100u;
        QTest::newRow("1.9") << "1.9"
                             << "MD5" << md5 << 101u;
        QTest::newRow("2.0") << "2.0"
                             << "MD5" << md5 << 200u;
        QTest::newRow("2.1 reads as 101") << "2.1"
                                          << "MD5" << md5 << 101u;
        QTest::newRow("2.2") << "2.2"
                             << "MD5" << md5 << 202u;
        QTest::newRow("2.7") << "2.7"
                             << "MD5" << md5 << 203u;
        QTest::newRow("3.0") << "3.0"
                             << "MD5" << md5 << 300u;
        QTest::newRow("3.0 whirlpool") << "3.0"
                                       << "WHIRLPOOL" << TWhirlpoolHash::HashID() << 300u;
    }

    void welcomeLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, hash);
        QFETCH(QString, hashID);
        QFETCH(uint, protocol);

        // The "3.0 whirlpool" row starts a second 3.0 server, since the cache key includes the
        // hash.
        TServerProcess *process = server(version, hash);
        QVERIFY(process);
        const TRawBadgeClient client(process->Host(), process->Port());
        // Two sends give two welcomes; the second is used only to show that connection data
        // changes between them.
        const auto first = client.Send("bogus", QString());
        const auto second = client.Send("bogus", QString());
        QVERIFY(first.Ok);

        const TRawWelcome &welcome = first.Welcome;
        QVERIFY2(welcome.Line.endsWith("\r\n"), welcome.Line.constData());
        // chopped(2) drops the closing CR LF, and every byte left must be printable ASCII, 0x20
        // through 0x7E.
        for (const char c : welcome.Line.chopped(2))
            QVERIFY2(c >= 0x20 && c < 0x7F, welcome.Line.constData());
        QCOMPARE(welcome.Protocol, protocol);
        // The oldest protocol's welcome has fewer than three fields and none of the ones checked
        // below, so the test stops here for it.
        if (protocol == 100) {
            QVERIFY(welcome.Fields.size() < 3);
            return;
        }
        QCOMPARE(welcome.Fields.size(), 4);
        QCOMPARE(welcome.ServerVersion, version);
        QCOMPARE(welcome.HashID, hashID);
        QVERIFY(!welcome.ConnectionData.isEmpty());
        // The connection data must not hold a comma, because the welcome's fields are split on
        // commas.
        QVERIFY(!welcome.ConnectionData.contains(','));
        QVERIFY2(welcome.ConnectionData != second.Welcome.ConnectionData, "connection data must be fresh");
    }

    // The user commands with their payloads, keys and reply forms, for every
    // protocol version and a spread of codec pairs.
    void userCommands_data()
    {
        // Rows cover every protocol number from the welcome table except 101 from 1.9 against 2.1,
        // each with a different encryption and compression pair.
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("account");

        QTest::newRow("1.0 RIJNDAEL/VCLZIP") << "1.0"
                                             << "RIJNDAEL"
                                             << "VCLZIP"
                                             << "jm\u00fcller";
        QTest::newRow("1.9 BLOWFISH/NONE") << "1.9"
                                           << "BLOWFISH"
                                           << "NONE"
                                           << "jm\u00fcller";
        QTest::newRow("2.0 TWOFISH/VCLZIP") << "2.0"
                                            << "TWOFISH"
                                            << "VCLZIP"
                                            << "jm\u00fcller";
        QTest::newRow("2.1 RIJNDAEL128/NONE") << "2.1"
                                              << "RIJNDAEL128"
                                              << "NONE"
                                              << "jm\u00fcller";
        // Characters outside Latin-1 appear only in rows for 2.2 and 3.0, whose replies the test
        // reads without passing them through AnsiCodePage.
        QTest::newRow("2.2 NONE/NONE") << "2.2"
                                       << "NONE"
                                       << "NONE"
                                       << "jm\u00fcller\u20ac";
        QTest::newRow("2.7 SERPENT/VCLZIP") << "2.7"
                                            << "SERPENT"
                                            << "VCLZIP"
                                            << "jm\u00fcller";
        QTest::newRow("3.0 RIJNDAEL256/VCLZIP") << "3.0"
                                                << "RIJNDAEL256"
                                                << "VCLZIP"
                                                << "j\u0141ukasz\u03a9";
        QTest::newRow("3.0 BLOWFISH256/NONE") << "3.0"
                                              << "BLOWFISH256"
                                              << "NONE"
                                              << "jm\u00fcller";
        QTest::newRow("3.0 NONE/NONE") << "3.0"
                                       << "NONE"
                                       << "NONE"
                                       << "j\u0141ukasz\u03a9";
    }

    void userCommands()
    {
        QFETCH(QString, version);
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(QString, account);

        TServerProcess *process = server(version);
        QVERIFY(process);
        const TRawBadgeClient client(process->Host(), process->Port(), encryption, compression);
        // The domain is derived from the badge so that GETALL below, which filters on this domain,
        // finds only this test's record on a shared server.
        const QString badge = uniqueBadge();
        const QString domain = QStringLiteral("D") + badge;
        // A blank in the record splits the protected halves of the old protocols.
        const QString record =
            recordText(badge, domain, account, QStringLiteral("Ann Lee"), QStringLiteral("1234"));

        const auto add = client.Send("ADD", record);
        QVERIFY2(add.Ok, add.ReplyLine.constData());
        // The protocol is taken from the welcome of the ADD connection, and every later branch
        // tests the number rather than the version string.
        const uint32_t protocol = add.Welcome.Protocol;

        // Protocols 100 and 101 send the record in protected form, so its Unicode text is turned
        // back into ANSI bytes and unprotected; later protocols send the plain record.
        auto getRecord = [&](QString &text) {
            const auto get = client.Send("GET", badge);
            QVERIFY2(get.Answered && !get.Failed, get.ReplyLine.constData());
            text = protocol == 100 || protocol == 101 ? UnprotectText(AnsiCodePage::FromUnicode(get.Data))
                                                      : get.Data;
        };
        QString stored;
        getRecord(stored);
        QCOMPARE(stored, record);

        // GETALL: version 100 knows no such command and answers like any unknown word.
        const auto all = client.Send("GETALL", APIText::UserSearchFilter(domain.toLower()));
        if (protocol == 100) {
            QVERIFY(all.Ok);
        } else {
            QVERIFY2(all.Answered && !all.Failed, all.ReplyLine.constData());
            APIText::TUnprotectFunction unprotect;
            // Protocols 101 and 200 protect each listed user; from 202 on the list is plain and
            // unprotect stays empty.
            if (protocol == 101 || protocol == 200)
                unprotect = [](const QByteArray &text) { return UnprotectText(text); };
            QCOMPARE(APIText::ReadUserList(all.Data, unprotect), QStringList{record});
            // With plain lists the record's CR LF line ends are carried as the XML character
            // references for CR and LF.
            if (!unprotect)
                QVERIFY(all.Data.contains(QLatin1StringView("&#13;&#10;")));
        }

        // EDIT: below 201 the server has no such command and changes nothing.
        const QString edited = recordText(badge, domain, account + QStringLiteral("x"));
        const auto edit = client.Send("EDIT", APIText::EditParams(record, edited));
        QVERIFY2(edit.Ok, edit.ReplyLine.constData());
        getRecord(stored);
        // Only protocols 100, 101 and 200 lack EDIT; on them the send still counts as Ok and the
        // stored record is unchanged.
        const bool canEdit = protocol != 100 && protocol != 101 && protocol != 200;
        QCOMPARE(stored, canEdit ? edited : record);

        // SP: the PIN reset stores bit count and PIN time and drops the PIN.
        const auto pin =
            client.Send("SP", APIText::PinResetRecord(badge, QStringLiteral("1/2/2025 10:11:12")));
        QVERIFY2(pin.Ok, pin.ReplyLine.constData());
        getRecord(stored);
        // Parses the stored text back into fields so that the bit count, the PIN time and the PIN
        // can be checked one at a time.
        TQVUser reset(stored);
        QCOMPARE(reset.BitCount(), 0);
        QCOMPARE(reset.PinTime(), QStringLiteral("1/2/2025 10:11:12"));
        QVERIFY(reset.PinData().isEmpty());
        // The PIN reset must keep the other fields, so the account name still shows whether EDIT
        // took effect.
        QCOMPARE(reset.NTName(), canEdit ? account + QStringLiteral("x") : account);

        // An unknown word between two commands must not disturb the connection or the stored data.
        QVERIFY(client.Send("bogus", QString()).Ok);

        const auto remove = client.Send("DELETE", badge);
        QVERIFY2(remove.Ok, remove.ReplyLine.constData());
        // A deleted badge reads back as empty data rather than a failure.
        getRecord(stored);
        QCOMPARE(stored, QString());
        // A second DELETE of the same badge must fail, name the badge in its error text and still
        // send a reply line.
        const auto again = client.Send("DELETE", badge);
        QVERIFY(again.Failed);
        QVERIFY2(again.Error.contains(badge), qPrintable(again.Error));
        QVERIFY(!again.ReplyLine.isEmpty());
    }

    // EDIT of a record whose badge ID changes moves the user to the new ID.
    void editMovesBadge()
    {
        // Uses the shared 3.0 server; both badges come from uniqueBadge(), so no other test
        // touches them.
        TServerProcess *process = server("3.0");
        QVERIFY(process);
        const TRawBadgeClient client(process->Host(), process->Port(), "RIJNDAEL", "VCLZIP");
        const QString oldBadge = uniqueBadge();
        const QString newBadge = uniqueBadge();
        const QString oldRecord = recordText(oldBadge, "MOVE", "walker");
        QVERIFY(client.Send("ADD", oldRecord).Ok);
        const QString newRecord = recordText(newBadge, "MOVE", "walker");
        QVERIFY(client.Send("EDIT", APIText::EditParams(oldRecord, newRecord)).Ok);
        QCOMPARE(client.Send("GET", oldBadge).Data, QString());
        QCOMPARE(client.Send("GET", newBadge).Data, newRecord);

        // A record that carries no badge ID must make EDIT fail and leave the stored user exactly
        // as before.
        const auto noBadge = client.Send("EDIT", APIText::EditParams(newRecord, "qvuser=X/y\r\n"));
        QVERIFY(noBadge.Failed);
        QCOMPARE(client.Send("GET", newBadge).Data, newRecord);
    }

    void userSearch_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("accounts");
        QTest::addColumn<bool>("fails");

        // Expected lists are in case-insensitive name order, for example "j_doe" before "jsmith"
        // because '_' sorts below 's', and "jsmith" before "JSmithers" because it is a prefix;
        // insertion order differs, so the rows also check sorting.
        const QStringList everyone{"ajones", "j_doe", "jsmith", "JSmithers", "odd"};
        QTest::newRow("contains, any case")
            << "qvname,%SMITH%" << QStringList{"jsmith", "JSmithers"} << false;
        QTest::newRow("ends with") << "qvname,%smith" << QStringList{"jsmith"} << false;
        QTest::newRow("whole name") << "qvname,srch/ajones" << QStringList{"ajones"} << false;
        QTest::newRow("underscore is one character")
            << "qvname,srch/_jones" << QStringList{"ajones"} << false;
        QTest::newRow("regex characters are literal") << "qvname,srch/j.doe" << QStringList{} << false;
        // "everyone" only holds because no other test uses the 2.2 WHIRLPOOL server, so these five
        // users are its only users.
        QTest::newRow("everyone") << "qvname,%%" << everyone << false;
        QTest::newRow("empty filter") << "" << everyone << false;
        QTest::newRow("field name in any case") << "QVNAME,%doe%" << QStringList{"j_doe"} << false;
        QTest::newRow("no match") << "qvname,%nobody%" << QStringList{} << false;
        // Only the qvname field can be searched; any other field makes GETALL fail rather than
        // return an empty list.
        QTest::newRow("unsupported field") << "ntname,%smith%" << QStringList{} << true;
    }

    void userSearch()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, accounts);
        QFETCH(bool, fails);

        TServerProcess *process = server("2.2", "WHIRLPOOL");
        QVERIFY(process);
        const TRawBadgeClient client(process->Host(), process->Port(), "RIJNDAEL", "VCLZIP");
        const QStringList everyone{"jsmith", "JSmithers", "ajones", "j_doe", "odd"};
        // Every data row adds the same five badges "50" to "54" again, so these ADDs must also
        // succeed when the badges already exist.
        for (int i = 0; i < everyone.size(); ++i) {
            QString record = recordText(QStringLiteral("5%1").arg(i), "SRCH", everyone.at(i));
            // A character XML cannot carry must not spoil the whole list.
            if (everyone.at(i) == QLatin1StringView("odd"))
                record += QStringLiteral("taptypeinfo=a\u0001b\r\n");
            QVERIFY(client.Send("ADD", record).Ok);
        }

        const auto reply = client.Send("GETALL", filter);
        if (fails) {
            QVERIFY(reply.Failed);
            return;
        }
        QVERIFY2(reply.Answered && !reply.Failed, reply.ReplyLine.constData());
        QStringList found;
        // ReadUserList is called without an unprotect function, since protocol 202 sends the list
        // in plain form.
        for (const QString &text : APIText::ReadUserList(reply.Data))
            found.append(TQVUser(text).NTName());
        QCOMPARE(found, accounts);
    }

    // Every schedule command with its exact parameter and reply layouts.
    void scheduleCommands_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");

        // Only three versions are covered, and the 1.9 row is the one whose parameters travel in
        // protected form.
        QTest::newRow("1.9 protected parameters") << "1.9"
                                                  << "RIJNDAEL"
                                                  << "NONE";
        QTest::newRow("2.2") << "2.2"
                             << "SERPENT"
                             << "VCLZIP";
        QTest::newRow("3.0") << "3.0"
                             << "RIJNDAEL"
                             << "VCLZIP";
    }

    void scheduleCommands()
    {
        QFETCH(QString, version);
        QFETCH(QString, encryption);
        QFETCH(QString, compression);

        // A server of its own, so that the schedule list is exactly ours.
        TServerProcess process;
        QString error;
        QVERIFY2(
            process.Start({"--server-version", version, "--db",
                           m_dir.filePath(QStringLiteral("schedules-%1.sqlite").arg(QTest::currentDataTag())),
                           "--quiet"},
                          error),
            qPrintable(error));
        const TRawBadgeClient client(process.Host(), process.Port(), encryption, compression);

        const QString timed = QStringLiteral("{5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F}");
        const QString plain = QStringLiteral("{0C9F3A1B-2D4E-4F60-8A7B-9C0D1E2F3A4B}");
        // Schedule text with a quoted field that holds a comma; it must come back from GS exactly
        // as sent.
        const QString text = QStringLiteral("K=1,T=16,I=2,\"D=1,3\"");

        // The bounds lie a minute either side of the SS call, so the last-set time may differ from
        // the client clock by up to 60 seconds.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
        QVERIFY(client.Send("AS", APIText::AddScheduleParams(timed, "Nights")).Ok);
        QVERIFY(client.Send("SS", APIText::SetScheduleParams(timed, text)).Ok);
        QVERIFY(client.Send("SC", APIText::SetScheduleCommentParams(timed, "Ward 4, nights")).Ok);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(60);
        QVERIFY(client.Send("AS", APIText::AddScheduleParams(plain, "Days")).Ok);
        QVERIFY(client.Send("SC", APIText::SetScheduleCommentParams(plain, "Ward 4")).Ok);

        const auto list = client.Send("GS", QString());
        QVERIFY2(list.Answered && !list.Failed, list.ReplyLine.constData());
        // A schedule never set has no ID_SS; the list's item names are the server's own.
        QVERIFY2(
            list.Data.endsWith(QStringLiteral(
                ",\"S2=ID_SCH={0C9F3A1B-2D4E-4F60-8A7B-9C0D1E2F3A4B},ID_NAME=Days,\"\"ID_COM=Ward 4\"\"\"")),
            qPrintable(list.Data));
        const QList<APIText::TScheduleInfo> schedules = APIText::ReadScheduleList(list.Data);
        QCOMPARE(schedules.size(), 2);
        QCOMPARE(schedules.at(0).ScheduleID, timed);
        QCOMPARE(schedules.at(0).Name, QStringLiteral("Nights"));
        QCOMPARE(schedules.at(0).ScheduleText, text);
        QCOMPARE(schedules.at(0).Comment, QStringLiteral("Ward 4, nights"));
        // The short date and the long time (without zone) of the locale.
        const QLocale locale;
        // Drops the time-zone letter from the locale's long time format and trims the blank it
        // leaves, matching a time sent without a zone.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
        QDateTime lastSet = locale.toDateTime(schedules.at(0).LastSet,
                                              locale.dateFormat(QLocale::ShortFormat) + u' ' + timeFormat);
        // The parsed value is only a wall-clock reading; marking it UTC makes it comparable with
        // the UTC bounds.
        lastSet.setTimeSpec(Qt::UTC);
        // Locales whose short date has a two-digit year lose the century.
        while (lastSet.isValid() && lastSet < before.addYears(-50))
            lastSet = lastSet.addYears(100);
        QVERIFY2(lastSet >= before && lastSet <= after, qPrintable(schedules.at(0).LastSet));
        QCOMPARE(schedules.at(1).LastSet, QString());

        // Adding badge 4711 twice must succeed both times yet list it only once, as the exact B1
        // and B2 reply shows.
        QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(timed, "4711")).Ok);
        QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(timed, "4712")).Ok);
        QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(timed, "4711")).Ok);
        const auto badges = client.Send("GBS", APIText::GetAllBadgesInScheduleParams(timed));
        QCOMPARE(badges.Data,
                 QStringLiteral("\"B1=ID_SCH={5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F},ID_BDG=4711\","
                                "\"B2=ID_SCH={5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F},ID_BDG=4712\""));
        // A schedule with no badges answers with empty data, not a failure.
        QCOMPARE(client.Send("GBS", APIText::GetAllBadgesInScheduleParams(plain)).Data, QString());

        QVERIFY(client.Send("DBS", APIText::DeleteBadgeIDFromScheduleParams(timed, "4711")).Ok);
        // Removing a badge that is no longer in the schedule fails.
        QVERIFY(client.Send("DBS", APIText::DeleteBadgeIDFromScheduleParams(timed, "4711")).Failed);
        QCOMPARE(APIText::ReadScheduleBadgeList(
                     client.Send("GBS", APIText::GetAllBadgesInScheduleParams(timed)).Data),
                 QStringList{"4712"});

        // A schedule text whose value is not an integer is refused, and the error names the bad
        // value.
        const auto invalid = client.Send("SS", APIText::SetScheduleParams(timed, "K=x"));
        QVERIFY(invalid.Failed);
        QVERIFY2(invalid.Error.contains(QLatin1StringView("'x' is not a valid integer value")),
                 qPrintable(invalid.Error));
        // An empty comment clears it; an empty name is no error.
        QVERIFY(client.Send("SC", APIText::SetScheduleCommentParams(plain, QString())).Ok);
        // AS with an existing ID renames that schedule instead of adding a third, which the count
        // of 2 below confirms.
        QVERIFY(client.Send("AS", APIText::AddScheduleParams(plain, QString())).Ok);
        const QList<APIText::TScheduleInfo> cleared =
            APIText::ReadScheduleList(client.Send("GS", QString()).Data);
        QCOMPARE(cleared.size(), 2);
        QCOMPARE(cleared.at(1).Comment, QString());
        QCOMPARE(cleared.at(1).Name, QString());
        // Changing the other schedule must leave this one's text untouched.
        QCOMPARE(cleared.at(0).ScheduleText, text);

        // After DS every command on the deleted ID fails, as do AS without a schedule ID and ABS
        // with an empty badge, and GS lists only the plain schedule.
        QVERIFY(client.Send("DS", APIText::DeleteScheduleParams(timed)).Ok);
        QVERIFY(client.Send("DS", APIText::DeleteScheduleParams(timed)).Failed);
        QVERIFY(client.Send("GBS", APIText::GetAllBadgesInScheduleParams(timed)).Failed);
        QVERIFY(client.Send("SC", APIText::SetScheduleCommentParams(timed, "x")).Failed);
        QVERIFY(client.Send("SS", APIText::SetScheduleParams(timed, text)).Failed);
        QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(timed, "1")).Failed);
        QVERIFY(client.Send("AS", QStringLiteral("ID_NAME=No ID")).Failed);
        QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(plain, QString())).Failed);
        QCOMPARE(APIText::ReadScheduleList(client.Send("GS", QString()).Data).size(), 1);
        // The private server must also exit with code 0.
        QCOMPARE(process.Stop(), 0);
    }

    // Requests no client sends: each gets an "ERROR:" reply (or, for the
    // oversized line, at least a closed connection), and the server carries on.
    void hostileRequests_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("kind");

        // Three versions times fourteen kinds give 42 rows, each named "version kind".
        for (const char *version : {"1.9", "2.2", "3.0"}) {
            for (const char *kind :
                 {"garbage", "empty line", "cmd only", "unknown type", "no type", "missing false",
                  "no command word", "bad base-254", "wrong key", "zip bomb", "zip bomb huge", "oversized",
                  "unprotected halves", "bad utf-8"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(version, kind)))
                    << QString(version) << QString(kind);
            }
        }
    }

    void hostileRequests()
    {
        QFETCH(QString, version);
        QFETCH(QString, kind);

        // Runs on the shared servers, so verifyStillServing also shows that the other tests'
        // server survives each bad request.
        TServerProcess *process = server(version);
        QVERIFY(process);
        const TRawBadgeClient client(process->Host(), process->Port(), "RIJNDAEL", "VCLZIP");
        // A second client whose shared key differs; only its payload is used, sent over the first
        // client's connection.
        TRawBadgeClient wrongKey(process->Host(), process->Port(), "RIJNDAEL", "VCLZIP");
        wrongKey.SetSharedKey("another key");
        const QString record = recordText(uniqueBadge(), "HOSTILE", "x");

        // SendRaw lets the lambda build the whole request line from the welcome it received, so
        // each kind can break one part of an otherwise valid line.
        const auto result = client.SendRaw([&](const TRawWelcome &welcome) -> QByteArray {
            const QByteArray type = client.CommunicationsType().toLatin1();
            // From protocol 201 on a request line carries an extra " false" field; lines for older
            // protocols leave it out, so each malformed line differs only in the part under test.
            const QByteArray falseField = welcome.Protocol >= 201 ? " false" : "";
            if (kind == QLatin1StringView("garbage"))
                return "\x01\x02\xff garbage \x7f\r\n";
            if (kind == QLatin1StringView("empty line"))
                return "\r\n";
            if (kind == QLatin1StringView("cmd only"))
                return "cmd\r\n";
            if (kind == QLatin1StringView("unknown type"))
                return "cmd 0123456789ABCDEF0123456789ABCDEF ADD" + falseField + " x\r\n";
            if (kind == QLatin1StringView("no type"))
                return "cmd  ADD" + falseField + " x\r\n";
            if (kind == QLatin1StringView("missing false"))
                return "cmd " + type + " ADD x y\r\n";
            if (kind == QLatin1StringView("no command word"))
                return "cmd " + type + " " + falseField + " x\r\n";
            if (kind == QLatin1StringView("bad base-254"))
                return client.RequestLine(welcome, "ADD", QByteArray("\x01\x01\x01\xfe\xfd\x01\x01garbage"));
            if (kind == QLatin1StringView("wrong key")) {
                // Before 3.0 the key depends on the shared key, so the other client's payload
                // cannot be read with this connection's key.
                if (welcome.Protocol < 300)
                    return client.RequestLine(welcome, "ADD", wrongKey.Payload(welcome, "ADD", record));
                // From 3.0 on the key is the connection hash alone.
                TIndyEncryptor pipeline("VCLZIP", "RIJNDAEL");
                return client.RequestLine(
                    welcome, "ADD",
                    AnsiCodePage::FromUnicode(pipeline.Encrypt(record, QStringLiteral("not the hash"))));
            }
            if (kind.startsWith(QLatin1StringView("zip bomb"))) {
                // Declares a few bytes but inflates to 64 MiB, or declares 4 GiB.
                const bool huge = kind.endsWith(QLatin1StringView("huge"));
                // Both archives inflate to 64 MiB of zeros; one declares 16 bytes and the other
                // 0xFFFFFFF0 bytes, just under the 4 GiB that the 32-bit size field can express.
                const QByteArray zip = zipBomb(qint64(64) * 1024 * 1024, huge ? 0xFFFFFFF0u : 16u);
                // Built with "NONE" in place of "VCLZIP", the pipeline does not compress again, so
                // the handcrafted archive is what the encryption wraps with this connection's key.
                TIndyEncryptor pipeline("NONE", "RIJNDAEL");
                return client.RequestLine(welcome, "ADD", pipeline.Encrypt(zip, client.Key(welcome)));
            }
            if (kind == QLatin1StringView("oversized"))
                return "cmd " + type + " ADD" + falseField + " " + QByteArray(3 * 1024 * 1024, 'A');
            if (kind == QLatin1StringView("unprotected halves")) {
                // Below 201 the halves must be protected: plain halves fail.
                // From 201 on the same text is plain and is stored.
                if (welcome.Protocol >= 201)
                    return client.RequestLine(welcome, "ADD",
                                              client.Payload(welcome, "ADD", "badgeid=1 x\r\n"));
                TIndyEncryptor pipeline("VCLZIP", "RIJNDAEL");
                // For the old protocols the same text is only compressed and encrypted, leaving
                // the halves unprotected.
                return client.RequestLine(
                    welcome, "ADD", pipeline.Encrypt(QByteArray("badgeid=1 x\r\n"), client.Key(welcome)));
            }
            // Bytes that are no UTF-8 in a 3.0 line; older lines carry any byte.
            QByteArray line = client.RequestLine(welcome, "ADD", client.Payload(welcome, "ADD", record));
            // The invalid bytes go three characters past the last blank, inside the payload; the
            // expectation below is still a failed reply for every version.
            line.insert(line.lastIndexOf(' ') + 3, "\xc3\x28\xff");
            return line;
        });

        // Every kind must at least connect and receive a welcome, since the lambda builds its line
        // from it.
        QVERIFY(result.Connected);
        if (kind == QLatin1StringView("oversized")) {
            // The oversized line may go unanswered, but any reply it does get must be an error.
            QVERIFY2(!result.Answered || result.Failed, result.ReplyLine.left(200).constData());
        } else if (kind == QLatin1StringView("unprotected halves") && result.Welcome.Protocol >= 201) {
            QVERIFY2(result.Ok, result.ReplyLine.left(200).constData());
        } else {
            // All other bad lines must get an answer that is a failure with error text, never
            // silence or success.
            QVERIFY2(result.Answered, qPrintable(kind));
            QVERIFY2(result.Failed, result.ReplyLine.left(200).constData());
            QVERIFY(!result.Error.isEmpty());
        }
        verifyStillServing(process);
    }

    // A list longer than the reply bound (here that of clients that read at
    // most 1,048,576 characters) is an error text, not a line the client
    // cannot read.
    void replyTooLong()
    {
        // A private server so that GETALL sees only these twelve records, with the reply bound set
        // to 1,048,576 characters.
        TServerProcess process;
        QString error;
        QVERIFY2(
            process.Start({"--db", m_dir.filePath("long.sqlite"), "--quiet", "--max-reply-length", "1048576"},
                          error),
            qPrintable(error));
        const TRawBadgeClient client(process.Host(), process.Port());
        // Each record holds many blanks, which base-254 doubles.
        const QString filler(60000, QLatin1Char(' '));
        // With base-254 doubling the blanks, each record takes about 120,000 characters, so twelve
        // of them come to about 1.44 million, over the bound, while any one fits.
        for (int i = 0; i < 12; ++i)
            QVERIFY(
                client.Send("ADD", recordText(QStringLiteral("9%1").arg(i), "LONG", "user" + filler + "x"))
                    .Ok);
        // The filter "qvname,%" matches every user on this server.
        const auto all = client.Send("GETALL", "qvname,%");
        QVERIFY(all.Failed);
        QVERIFY2(all.Error.contains(QLatin1StringView("too long")), qPrintable(all.Error));
        // "90" is the first record's badge; one record is well under the bound, so a GET is still
        // answered normally.
        const auto one = client.Send("GET", "90");
        QVERIFY(one.Answered && !one.Failed);
        QCOMPARE(process.Stop(), 0);
    }
};

// Runs the test object under QCoreApplication, with no GUI, since the tests use only processes and
// sockets.
QTEST_GUILESS_MAIN(TestBadgeServerProtocol)
#include "TestBadgeServerProtocol.moc"
