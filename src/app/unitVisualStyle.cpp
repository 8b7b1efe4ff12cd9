#include "unitVisualStyle.h"

#include "StyleImageFormat.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

// Resources of a static library are linked only when something refers to them.
static void RegisterAppResources()
{
    Q_INIT_RESOURCE(tallivex_app);
}

void InitAppResources()
{
    static const bool registered = (RegisterAppResources(), true);
    Q_UNUSED(registered);
    RegisterStyleImageFormat();
}

namespace {

Q_LOGGING_CATEGORY(lcStyle, "tallivex.style")

// Style names as the user knows them, and the resource that carries each.
QString StyleResourcePath(const QString &styleName)
{
    if (styleName.compare(DefaultVisualStyleName, Qt::CaseInsensitive) == 0)
        return QStringLiteral(":/styles/BRCyanDusk.qss");
    return QString();
}

} // namespace

QString VisualStyleSheet(const QString &styleName)
{
    InitAppResources();
    const QString path = StyleResourcePath(styleName);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool ApplyVisualStyle(QApplication &application, const QString &styleName)
{
    const QString sheet = VisualStyleSheet(styleName);
    if (sheet.isEmpty()) {
        qCWarning(lcStyle,
                  "Visual style \"%s\" could not be applied: it is not among the program's resources.",
                  qUtf8Printable(styleName));
        return false;
    }
    // The style sheet draws on top of Fusion, which looks the same everywhere.
    // The palette gives every control the style's surface, text and selection
    // colours (the sheet styles each kind of control on top), and colours
    // what Fusion still draws itself (check marks, focus).
    application.setStyle(QStringLiteral("Fusion"));
    const QColor surface(0x10, 0x26, 0x2c);
    const QColor text(0xe2, 0xf1, 0xf2);
    const QColor disabledText(0x6a, 0x85, 0x89);
    QPalette palette;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, surface);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::PlaceholderText, QColor(text.red(), text.green(), text.blue(), 0x80));
    palette.setColor(QPalette::AlternateBase, QColor(0x0e, 0x22, 0x27));
    // The selection stays as visible when the list loses the focus.
    palette.setColor(QPalette::Highlight, QColor(0x2b, 0x8a, 0x94));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x0b, 0x1b, 0x20));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(0x4f, 0xd1, 0xd9));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                     QColor(disabledText.red(), disabledText.green(), disabledText.blue(), 0x80));
    application.setPalette(palette);
    application.setStyleSheet(sheet);
    return true;
}

namespace {

// The program's mark, a badge card with a proximity wave, drawn into a
// square of the given size at the painter's origin.
void DrawProgramIcon(QPainter &painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal r = size / 6.0;
    QPainterPath card;
    card.addRoundedRect(QRectF(size * 0.12, size * 0.04, size * 0.76, size * 0.92), r, r);
    painter.fillPath(card, QColor(0x0f, 0x3b, 0x44));
    painter.setPen(QPen(QColor(0x4f, 0xd1, 0xd9), qMax(1.0, size / 16.0)));
    painter.drawPath(card);
    // A proximity wave over the card.
    const QRectF arc(size * 0.30, size * 0.20, size * 0.40, size * 0.40);
    painter.drawArc(arc, 30 * 16, 120 * 16);
    painter.drawArc(arc.adjusted(size * 0.08, size * 0.08, -size * 0.08, -size * 0.08), 30 * 16, 120 * 16);
    painter.setBrush(QColor(0x4f, 0xd1, 0xd9));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(size * 0.30, size * 0.66, size * 0.40, size * 0.10), size / 24.0,
                            size / 24.0);
}

// Draws the icon at the size asked for, when it is asked for: nothing is
// painted at start-up for an icon the desktop may never show.
class TProgramIconEngine final : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const int size = qMin(rect.width(), rect.height());
        painter->save();
        painter->translate(rect.x() + (rect.width() - size) / 2, rect.y() + (rect.height() - size) / 2);
        DrawProgramIcon(*painter, size);
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : {16, 24, 32, 48, 64, 128})
            sizes.append(QSize(size, size));
        return sizes;
    }
    QIconEngine *clone() const override { return new TProgramIconEngine; }
    QString key() const override { return QStringLiteral("TProgramIconEngine"); }
    bool isNull() override { return false; }
};

} // namespace

QIcon ProgramIcon()
{
    return QIcon(new TProgramIconEngine);
}
