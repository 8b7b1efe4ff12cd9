// The style's images in the resources (".qsspng") read as the PNG files they
// are, without any image-format plug-in of the machine being loaded; other
// images are left to Qt.

#include "unitVisualStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTest>

namespace {

// Whether any image-format plug-in library is mapped into this process.
bool ImagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains("/imageformats/");
}

QString SourceImage(const QString &name)
{
    return QStringLiteral(TALLIVEX_TEST_DATA_DIR "/../../src/app/styles/") + name;
}

} // namespace

class TestStyleImageFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        InitAppResources();
        QVERIFY2(!ImagePluginLoaded(), "an image plug-in was loaded before the test");
    }

    void styleImagesReadAsTheirPngFiles()
    {
        struct TRead
        {
            QString Name;
            QSize Size;
            QImage Image;
            QList<QSize> IconSizes;
            QImage Drawn;
        };
        QList<TRead> reads;
        for (const char *name : {"down-arrow", "down-arrow-disabled", "check"}) {
            const QString resource = QStringLiteral(":/styles/%1.qsspng").arg(QLatin1String(name));
            // The two ways a style sheet reads its images: a reader for the
            // size, an icon for the drawing.
            QImageReader reader(resource);
            TRead read{QLatin1String(name), reader.size(), reader.read(), {}, {}};
            QVERIFY2(!read.Image.isNull(),
                     qPrintable(resource + QStringLiteral(": ") + reader.errorString()));
            const QIcon icon(resource);
            read.IconSizes = icon.availableSizes();
            read.Drawn = icon.pixmap(read.Image.size()).toImage();
            reads.append(read);
        }
        QVERIFY2(!ImagePluginLoaded(), "reading the style images loaded the image plug-ins");

        // What Qt reads from the files themselves (which may load the plug-ins).
        for (const TRead &read : reads) {
            QImageReader fileReader(SourceImage(read.Name + QStringLiteral(".png")));
            const QImage expected = fileReader.read().convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!expected.isNull(), qPrintable(fileReader.errorString()));
            QVERIFY(!read.Size.isValid() || read.Size == expected.size());
            QCOMPARE(read.Image.convertToFormat(QImage::Format_ARGB32), expected);
            QCOMPARE(read.IconSizes, QList<QSize>({expected.size()}));
            QCOMPARE(read.Drawn.convertToFormat(QImage::Format_ARGB32), expected);
        }
    }

    void otherImagesAreLeftToQt()
    {
        // Not a PNG under the style's name: nothing is read.
        QBuffer notPng;
        notPng.setData("GIF89a not a png at all");
        QVERIFY(QImageReader(&notPng, "qsspng").read().isNull());
        // A PNG without a format is recognised by Qt as before, not claimed.
        QFile file(SourceImage(QStringLiteral("check.png")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QBuffer png;
        png.setData(file.readAll());
        QImageReader reader(&png);
        QCOMPARE(reader.format(), QByteArray("png"));
        QVERIFY(!reader.read().isNull());
    }
};

QTEST_MAIN(TestStyleImageFormat)
#include "TestStyleImageFormat.moc"
