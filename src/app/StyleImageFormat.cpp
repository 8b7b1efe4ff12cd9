// The images of the visual style (the drop-down arrow, the check mark) are
// PNG files in the resources that the style sheet names with the suffix
// ".qsspng". Given a ".png" (or any name no plug-in claims), Qt's image reader
// first loads every image-format plug-in of the machine to ask each whether
// it reads the file, and only then uses its own PNG reader: for the arrow on
// the window's first frame that was a twentieth of the program's start-up.
// The suffix ".qsspng" is claimed by this image format, built into the
// program, which reads the file with Qt's own PNG reader and nothing else.

#include "StyleImageFormat.h"

#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QtPlugin>

namespace {

const QByteArray StyleImageSuffix = QByteArrayLiteral("qsspng");

class TStyleImageHandler final : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        return device() && device()->peek(8) == QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    }

    bool read(QImage *image) override
    {
        // With the format named and detection off, the reader goes straight
        // to Qt's own PNG reader.
        QImageReader reader(device(), QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        return reader.read(image);
    }
};

class TStyleImagePlugin final : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "styles/StyleImageFormat.json")

public:
    // Only files named for it: it never claims an image by its contents.
    Capabilities capabilities(QIODevice *, const QByteArray &format) const override
    {
        return format == StyleImageSuffix ? CanRead : Capabilities();
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new TStyleImageHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

} // namespace

// Defined by moc for the plug-in above (this file is built as a static plug-in).
extern const QStaticPlugin qt_static_plugin_TStyleImagePlugin();

void RegisterStyleImageFormat()
{
    static const bool registered =
        (qRegisterStaticPluginFunction(qt_static_plugin_TStyleImagePlugin()), true);
    Q_UNUSED(registered);
}

#include "StyleImageFormat.moc"
