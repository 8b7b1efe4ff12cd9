// A GETALL reply with 100,000 users, on the client: the reply line decoded
// (UTF-8 line, base-254, cipher, inflate, UTF-16), the user list read from
// the XML and one TQVUser built per user, against reading the same XML
// alone with a bare QXmlStreamReader pass. Medians of interleaved runs, in
// two measures: CPU time of the whole process (a long list is read on
// several threads, and all of their work counts) and wall-clock time (what
// the administrator waits for).
//
// Usage: BenchUserList [--quick] [--check] [--users N] [--only ENCRYPTION,COMPRESSION]

#include "AnsiCodePage.h"
#include "BenchSupport.h"
#include "unitAPICommands.h"
#include "unitIndyEncryptor.h"
#include "unitTIndyClient.h"
#include "unitTQVUser.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Applied to both the CPU-time ratio and the wall-clock ratio of each pair.
constexpr double TargetRatio = 1.5;
// The longest reply line the client reads, in characters.
constexpr qsizetype ReplyLineMaximum = TIndyClient::DefaultReplyMaxLineLength;

// Builds a users element with one user child per user, each carrying its serialized record in the
// qvuserinfo attribute. Values vary with the index: badge 100000 + i, the domain cycling over 5
// entries, the name over 7, a bit count of 26 to 37, and a pin time on every third user; for i = 3
// that gives badge 100003, domain CONTRACT, name kowalski.3, bit count 29 and a pin time with
// minute 03.
QString UserListXml(int users)
{
    static const char *const domains[] = {"CORP", "LAB", "WARD4", "CONTRACT", "CLINIC-EAST"};
    static const char *const names[] = {"smith", "garcia", "chen", "kowalski", "nguyen", "mueller", "okafor"};
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("users"));
    for (int i = 0; i < users; ++i) {
        TQVUser user;
        user.SetBadgeID(QString::number(100000 + i));
        user.SetNTDomain(QString::fromLatin1(domains[i % 5]));
        user.SetNTName(QStringLiteral("%1.%2").arg(QLatin1StringView(names[i % 7])).arg(i));
        user.SetBitCount(26 + i % 12);
        if (i % 3 == 0)
            user.SetPinTime(QStringLiteral("5/1/24 10:%1:00 AM").arg(i % 60, 2, 10, QLatin1Char('0')));
        writer.writeStartElement(QStringLiteral("user"));
        writer.writeAttribute(QStringLiteral("qvuserinfo"), user.GetQVUserInfo());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// The XML reading alone: every user's attribute, nothing else.
QStringList ReadXmlAlone(const QString &xml)
{
    // Each user element's attribute is copied to a string, so the baseline also pays one
    // allocation per user; measureAlone checks the count against the requested number.
    QStringList values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"user")
            values.append(reader.attributes().value(QLatin1StringView("qvuserinfo")).toString());
    }
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const qsizetype usersAt = arguments.indexOf(QStringLiteral("--users"));
    // --users takes the next argument as the count; without the flag the count is 100000.
    const int users = usersAt >= 0 ? arguments.value(usersAt + 1).toInt() : 100000;
    const int repetitions = quick ? 3 : 11;
    Bench::InitCodecs();

    std::printf(
        "GETALL reply of %d users on the client: line decode + pipeline decode + XML reading + records, "
        "vs the XML reading alone; process CPU (all threads) and wall clock, median of %d runs\n",
        users, repetitions);
    std::printf("%-22s %10s %10s %10s %10s %10s %8s\n", "methods", "line ms", "decode ms", "xml ms",
                "records ms", "alone ms", "ratio");

    const QString xml = UserListXml(users);
    struct TPair
    {
        const char *encryption;
        const char *compression;
    };
    const TPair pairs[] = {{"RIJNDAEL256", "VCLZIP"}, {"NONE", "NONE"}, {"TWOFISH", "NONE"}};
    bool missed = false;
    const qsizetype onlyAt = arguments.indexOf(QStringLiteral("--only"));
    const QString only = onlyAt >= 0 ? arguments.value(onlyAt + 1) : QString();
    for (const TPair &pair : pairs) {
        const QString encryption = QString::fromLatin1(pair.encryption);
        const QString compression = QString::fromLatin1(pair.compression);
        // When --only is set, every pair other than the named one is skipped, ignoring case:
        // "none,none" selects only the NONE pair.
        if (!only.isEmpty() && only.compare(encryption + u',' + compression, Qt::CaseInsensitive) != 0)
            continue;
        // What a version-3.0 server sends: the pipeline's text as UTF-8. A
        // fresh client holds no connection key, so none is used on either side.
        QByteArray line;
        {
            // Encrypts with an empty key, matching the client, which also holds none. The
            // encryptor is dropped at the end of this block, before any timing starts.
            TIndyEncryptor server(compression, encryption);
            line = server.Encrypt(xml, QString()).toUtf8();
        }
        // Built with the same methods as the encrypting side, so its decoding reverses exactly
        // that pipeline.
        TIndyClient client(QStringLiteral("BenchUserList"), nullptr, QString(), -1, encryption, compression);

        std::vector<double> lines, decodes, reads, builds, alones, ratios, walls, aloneWalls, wallRatios;
        // Overwritten on every run; the last run's length is compared with the reply line limit
        // when results are printed.
        qsizetype replyCharacters = 0;
        for (int r = 0; r < repetitions; ++r) {
            // The baseline first on odd runs, last on even ones, so that
            // neither side always finds the caches and the heap as the other
            // left them.
            double aloneTime = 0;
            double aloneWall = 0;
            // Writes its results into this run's locals through the reference capture, and ends
            // with status 2 if the baseline finds a different number of users.
            auto measureAlone = [&] {
                const double wallStart = Bench::WallSeconds();
                const double start = Bench::ProcessSeconds();
                const QStringList alone = ReadXmlAlone(xml);
                aloneTime = Bench::ProcessSeconds() - start;
                aloneWall = Bench::WallSeconds() - wallStart;
                if (alone.size() != users) {
                    std::fprintf(stderr, "the XML holds %lld users\n", static_cast<long long>(alone.size()));
                    std::exit(2);
                }
            };
            // Run 0 measures the baseline after the client stages, run 1 before them, and so on in
            // alternation.
            if (r % 2)
                measureAlone();

            double lineTime = 0;
            double decodeTime = 0;
            double readTime = 0;
            double buildTime = 0;
            double wall = 0;
            {
                // Process CPU time counts every thread, so stages that spread their work over
                // threads are charged in full; the wall clock spans all four stages together.
                const double wallStart = Bench::WallSeconds();
                double start = Bench::ProcessSeconds();
                const QString reply = TLineEncoding(TLineEncoding::Utf8).Decode(line);
                replyCharacters = reply.size();
                lineTime = Bench::ProcessSeconds() - start;

                start = Bench::ProcessSeconds();
                // The result here is the text that the round-trip check below compares with the
                // generated XML.
                const QString decoded = client.DecodeUnicode(reply);
                decodeTime = Bench::ProcessSeconds() - start;

                start = Bench::ProcessSeconds();
                const QStringList records = APIText::ReadUserList(decoded);
                readTime = Bench::ProcessSeconds() - start;

                start = Bench::ProcessSeconds();
                std::vector<std::unique_ptr<TQVUser>> built;
                // Reserving up front keeps vector growth out of the record-building time.
                built.reserve(size_t(records.size()));
                for (const QString &text : records)
                    built.push_back(std::make_unique<TQVUser>(text));
                buildTime = Bench::ProcessSeconds() - start;
                wall = Bench::WallSeconds() - wallStart;

                // Checked after both clocks have stopped, so the comparison is not timed. The
                // decoded text must equal the XML that was sent, and the last record's badge must
                // be the last one generated: 199999 for 100000 users.
                if (decoded != xml || qsizetype(built.size()) != users ||
                    built.back()->BadgeID() != QString::number(100000 + users - 1)) {
                    std::fprintf(stderr, "the decoded list is not the list sent\n");
                    return 2;
                }
            }
            if (r % 2 == 0)
                measureAlone();

            lines.push_back(lineTime);
            decodes.push_back(decodeTime);
            reads.push_back(readTime);
            builds.push_back(buildTime);
            alones.push_back(aloneTime);
            // The CPU ratio sums the four client stages; for example, 40 + 60 + 50 + 30 ms against
            // a 120 ms baseline gives 1.5, exactly at the target.
            ratios.push_back((lineTime + decodeTime + readTime + buildTime) / aloneTime);
            walls.push_back(wall);
            aloneWalls.push_back(aloneWall);
            wallRatios.push_back(wall / aloneWall);
        }
        const double ratio = Bench::Median(ratios);
        const double wallRatio = Bench::Median(wallRatios);
        char name[64];
        std::snprintf(name, sizeof(name), "%s,%s", pair.encryption, pair.compression);
        std::printf("%-22s %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f%s\n", name, Bench::Median(lines) * 1e3,
                    Bench::Median(decodes) * 1e3, Bench::Median(reads) * 1e3, Bench::Median(builds) * 1e3,
                    Bench::Median(alones) * 1e3, ratio,
                    ratio <= TargetRatio ? "  (target <= 1.5 met)" : "  (target <= 1.5 MISSED)");
        std::printf("%-22s wall clock: client %.1f ms, alone %.1f ms, ratio %.2f%s\n", "",
                    Bench::Median(walls) * 1e3, Bench::Median(aloneWalls) * 1e3, wallRatio,
                    wallRatio <= TargetRatio ? "  (target <= 1.5 met)" : "  (target <= 1.5 MISSED)");
        // Informational only: a reply longer than the limit does not count as a miss.
        std::printf("%-22s reply line %lld characters%s\n", "", static_cast<long long>(replyCharacters),
                    replyCharacters > ReplyLineMaximum ? " (longer than a client reads)" : "");
        // One pair over the target on either measure is enough for a miss, and later pairs cannot
        // clear it.
        missed = missed || ratio > TargetRatio || wallRatio > TargetRatio;
    }
    // As in the other benchmarks, the exit status reports a miss only when --check is given.
    return check && missed ? 1 : 0;
}
