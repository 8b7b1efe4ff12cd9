/*
 * A frameless status window with a bold title, a message, an optional detail line, a progress bar
 * and an optional Cancel button. Each setter updates its widget and, while the window is visible,
 * resizes and repaints it at once, so the display keeps up even when no event loop pass runs
 * between steps of the caller's work. Cancel only raises a flag that the caller polls through
 * Get_Cancelled. Showing a hidden display starts a new operation: the flag is cleared and the
 * window is centred.
 */
#include "unitStatusDisplay.h"

#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr int WindowWidth = 380;

// The stay-on-top hint is added only on request, and UpdateWindowFlags rebuilds the flags from
// m_stayOnTop whenever that setting changes.
Qt::WindowFlags FlagsFor(bool stayOnTop)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
    if (stayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

QLabel *NewLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    // Word wrap makes long text grow the fixed-width window taller, and plain-text format shows
    // markup-like text exactly as written.
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TStatusDisplay::TStatusDisplay() : m_window(std::make_unique<QFrame>(nullptr, FlagsFor(false)))
{
    m_window->setObjectName(QStringLiteral("statusDisplay"));
    m_window->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_window->setLineWidth(1);
    m_window->setFixedWidth(WindowWidth);

    m_title = NewLabel(QStringLiteral("title"), m_window.get());
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_message = NewLabel(QStringLiteral("message"), m_window.get());
    m_detail = NewLabel(QStringLiteral("detail"), m_window.get());
    // The detail label and the Cancel button stay hidden until Set_Detail or Set_AllowCancel asks
    // for them.
    m_detail->hide();
    m_progress = new QProgressBar(m_window.get());
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_window.get());
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->hide();
    // The click only records the cancel, and the connection's context is the window, so it ends
    // with it.
    QObject::connect(m_cancel, &QPushButton::clicked, m_window.get(), [this] { m_cancelled = true; });

    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addWidget(m_detail);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    UpdateProgressBar();
}

TStatusDisplay::~TStatusDisplay() = default;

int32_t TStatusDisplay::Get_Progress()
{
    return m_progressValue;
}

// The raw value is stored and only clamped for the bar: with max 10, Set_Progress(15) shows a full
// bar while Get_Progress still answers 15.
void TStatusDisplay::Set_Progress(int32_t value)
{
    m_progressValue = value;
    UpdateProgressBar();
    Refresh();
}

int32_t TStatusDisplay::Get_ProgressMax()
{
    return m_progressMax;
}

void TStatusDisplay::Set_ProgressMax(int32_t value)
{
    // A negative maximum counts as 0, which turns the bar into a busy indicator.
    m_progressMax = qMax(0, value);
    UpdateProgressBar();
    Refresh();
}

QString TStatusDisplay::Get_Title()
{
    return m_title->text();
}

void TStatusDisplay::Set_Title(const QString &value)
{
    m_title->setText(value);
    m_window->setWindowTitle(value);
    Refresh();
}

QString TStatusDisplay::Get_Message()
{
    return m_message->text();
}

void TStatusDisplay::Set_Message(const QString &value)
{
    m_message->setText(value);
    Refresh();
}

QString TStatusDisplay::Get_Detail()
{
    return m_detail->text();
}

void TStatusDisplay::Set_Detail(const QString &value)
{
    m_detail->setText(value);
    // An empty detail hides the label, so it takes no room in the layout.
    m_detail->setVisible(!value.isEmpty());
    Refresh();
}

WordBool TStatusDisplay::Get_AllowCancel()
{
    return ToWordBool(m_allowCancel);
}

void TStatusDisplay::Set_AllowCancel(WordBool value)
{
    m_allowCancel = FromWordBool(value);
    m_cancel->setVisible(m_allowCancel);
    Refresh();
}

WordBool TStatusDisplay::Get_StayOnTop()
{
    return ToWordBool(m_stayOnTop);
}

void TStatusDisplay::Set_StayOnTop(WordBool value)
{
    const bool stayOnTop = FromWordBool(value);
    // An unchanged value returns early, because rebuilding the flags hides the window and shows it
    // again.
    if (stayOnTop == m_stayOnTop)
        return;
    m_stayOnTop = stayOnTop;
    UpdateWindowFlags();
}

WordBool TStatusDisplay::Get_Visible()
{
    return ToWordBool(m_window->isVisible());
}

void TStatusDisplay::Set_Visible(WordBool value)
{
    if (!FromWordBool(value)) {
        m_window->hide();
        return;
    }
    // The window is sized to its contents first, so that centring uses its real height.
    m_window->adjustSize();
    const bool wasVisible = m_window->isVisible();
    if (!wasVisible) {
        // A new operation: no cancel yet, and the display in the middle.
        m_cancelled = false;
        // Without a primary screen the window simply appears where it last was.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    // A window shown just now paints when it is exposed, on the next pass of
    // the event loop, which the window's waits on the server run; no other
    // handler of the program may run in the middle of the caller's work, so
    // none is run here. One that is on screen already is painted at once.
    if (wasVisible)
        m_window->repaint();
}

WordBool TStatusDisplay::Get_Cancelled()
{
    return ToWordBool(m_cancelled);
}

void TStatusDisplay::UpdateProgressBar()
{
    // Range 0..0 shows an indeterminate bar; otherwise the value is clamped, for example -3 with
    // max 10 shows 0.
    if (m_progressMax <= 0) {
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, m_progressMax);
        m_progress->setValue(qBound(0, m_progressValue, m_progressMax));
    }
}

void TStatusDisplay::UpdateWindowFlags()
{
    // Changing the flags hides a window; put it back as it was.
    const bool visible = m_window->isVisible();
    m_window->setWindowFlags(FlagsFor(m_stayOnTop));
    // The window is hidden at this point, so Set_Visible treats it as a fresh show: it centres the
    // window again and clears m_cancelled.
    if (visible)
        Set_Visible(OleTrue);
}

void TStatusDisplay::Refresh()
{
    // A hidden window needs no layout work; showing it later runs adjustSize anyway.
    if (!m_window->isVisible())
        return;
    m_window->adjustSize();
    // Uses repaint rather than update, because it paints immediately without waiting for a pass of
    // the event loop.
    m_window->repaint();
}
