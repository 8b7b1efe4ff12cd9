/*
 * Builds and runs the program's message, information and input boxes, placing every control by
 * hand in dialog units measured from the dialog's font, on the screen of the active window.
 * CreateTimedMessageForm creates a TMessageForm with its icon, its two text labels and one button
 * for each kind in the set, then sizes and places them all. TimedMessageDlg and its shorter
 * overloads then set the caption, help, timeout and position and run the form through RunModal.
 * While shown, the form handles Ctrl+C, Escape and accelerator letters itself. It closes as
 * cancelled on timeout or session end, and calls the caller's timer callback, if any, every half
 * second while visible.
 */
#include "unitBRXDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

namespace {

// Indexed by TMsgDlgBtn, so the rows must stay in the enum's order. Help carries mrNone because
// its button shows help rather than closing. OK and Cancel have no ampersand, so no letter key
// presses them.
constexpr std::array<TMsgDlgButtonInfo, MsgDlgButtonKindCount> ButtonInfos{{
    {"Yes", "&Yes", mrYes},
    {"No", "&No", mrNo},
    {"OK", "OK", mrOk},
    {"Cancel", "Cancel", mrCancel},
    {"Abort", "&Abort", mrAbort},
    {"Retry", "&Retry", mrRetry},
    {"Ignore", "&Ignore", mrIgnore},
    {"All", "&All", mrAll},
    {"NoToAll", "N&o to All", mrNoToAll},
    {"YesToAll", "Yes to &All", mrYesToAll},
    {"Help", "&Help", mrNone},
    {"Close", "&Close", mrClose},
}};

// The default timeout, 60 s, kept until SetTimeout changes it; the timer runs only after
// SetTimeoutEnabled(true).
constexpr int TimeoutDesignInterval = 60000;
constexpr int CancelDialogInterval = 500;
constexpr int InputMaxLength = 2048;
// The 52 letters whose total advance, divided by 52, gives the average character width.
const char *const DialogLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    // Widened to 64 bits, so that 8 * INT_MAX cannot overflow before the division.
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    // Half the divisor is moved toward the quotient's sign before truncating. For example 10 * 7 /
    // 4: (70 + 2) / 4 = 18, where 17.5 rounds up; and -70 over 4 gives (-70 - 2) / 4 = -18.
    const long long rounded = ((product < 0) != (c < 0)) ? (product - half) / c : (product + half) / c;
    return static_cast<int>(rounded);
}

// Average character width and character height of a font, in dialog units.
struct TDialogUnits
{
    int cw;
    int ch;
};

TDialogUnits DialogUnitsOf(const QFont &font)
{
    const QFontMetrics metrics(font);
    const QString letters = QString::fromLatin1(DialogLetters);
    // Both values are clamped to at least 1. With a 364-pixel letter run, cw is 7, and a width of
    // 8 horizontal units (cw / 4 each) becomes MulDiv(8, 7, 4) = 14 pixels.
    return {std::max(1, metrics.horizontalAdvance(letters) / 52), std::max(1, metrics.height())};
}

// The window the dialog belongs to, so that it stays above it and opens on
// its monitor.
QWidget *OwnerWindow()
{
    // The active window at the moment of the call; null when the application has none active, for
    // instance while starting up.
    return QApplication::activeWindow();
}

QScreen *DialogScreen()
{
    // Falls back to the primary screen when there is no owner or the owner has no screen.
    if (QWidget *owner = OwnerWindow())
        if (QScreen *screen = owner->screen())
            return screen;
    return QGuiApplication::primaryScreen();
}

QRect ScreenRect(QScreen *screen)
{
    // A 1024 by 768 area stands in when no screen exists at all.
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

double PixelScale(QScreen *screen)
{
    // Relative to 96 dpi, so a 144-dpi screen gives 1.5 and the 32-pixel icon becomes 48 pixels.
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

void CentreOnScreen(QWidget *form, QScreen *screen)
{
    // The screen's full geometry, taskbar included, is used; the form's own size must already be
    // set for the centring to be right.
    const QRect area = ScreenRect(screen);
    form->move(area.x() + area.width() / 2 - form->width() / 2,
               area.y() + area.height() / 2 - form->height() / 2);
}

void AttachToOwner(QDialog *dialog)
{
    QWidget *owner = OwnerWindow();
    // Nothing to attach to when there is no owner, when the dialog is itself the active window, or
    // when the owner has no native window yet.
    if (!owner || owner == dialog || !owner->windowHandle())
        return;
    // Forces the native window to exist, so that windowHandle() is not null and the transient
    // parent can be set before exec.
    dialog->winId();
    if (QWindow *window = dialog->windowHandle())
        window->setTransientParent(owner->windowHandle());
}

// Windows line ends and lone carriage returns both break the line; a text
// layout would otherwise draw a carriage return as a blank.
QString DisplayText(const QString &text)
{
    QString result = text;
    // CR LF must be replaced before lone CR; in the other order each CR LF would become two line
    // breaks.
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

constexpr int MessageTextFlags = Qt::TextWordWrap | Qt::TextExpandTabs;

// Shows the message exactly as it was measured: same flags, same font, the
// ampersand as itself. A plain label would not expand tabs.
class TMessageLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // The alignment is mirrored in right-to-left layouts, matching the mirrored position given
        // in CreateTimedMessageForm.
        const auto alignment = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignTop);
        painter.drawText(contentsRect(), int(alignment) | MessageTextFlags, text());
    }
};

// The invisible copy of the text: present and visible to assistive tools,
// one pixel in size, drawing nothing.
class THiddenText : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Painting nothing keeps the one-pixel label invisible while it still exists for
    // accessibility.
    void paintEvent(QPaintEvent *) override {}
};

QChar MnemonicOf(const QString &caption)
{
    // A doubled ampersand is a literal one and is skipped; the first single ampersand marks the
    // letter. "N&o to All" gives 'o', "OK" gives a null QChar, and a trailing ampersand gives
    // none.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&'))
            continue;
        if (caption.at(i + 1) != QLatin1Char('&'))
            return caption.at(i + 1).toLower();
        ++i;
    }
    return QChar();
}

// A caption's single-line width, measured once per kind and font.
int CaptionWidth(TMsgDlgBtn kind, const QFont &font)
{
    // The cache lives for the whole run and is keyed by the font's key and the kind, so each pair
    // is measured once.
    static QHash<QString, int> remembered;
    const QString key = font.key() + QLatin1Char('|') + QString::number(kind);
    const auto found = remembered.constFind(key);
    if (found != remembered.constEnd())
        return found.value();
    const QFontMetrics metrics(font);
    // TextShowMnemonic keeps the ampersand out of the measured width.
    const int width = metrics
                          .boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic,
                                        QString::fromLatin1(ButtonInfos[kind].Caption))
                          .width();
    remembered.insert(key, width);
    return width;
}

QStyle::StandardPixmap IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mtError:
        return QStyle::SP_MessageBoxCritical;
    case mtInformation:
        return QStyle::SP_MessageBoxInformation;
    case mtConfirmation:
        return QStyle::SP_MessageBoxQuestion;
    case mtCustom:
        break;
    }
    // mtCustom reaches here.
    return QStyle::SP_CustomBase;
}

QString TitleOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QStringLiteral("Warning");
    case mtError:
        return QStringLiteral("Error");
    case mtInformation:
        return QStringLiteral("Information");
    case mtConfirmation:
        return QStringLiteral("Confirm");
    case mtCustom:
        break;
    }
    // mtCustom uses the application's display name. TimedMessageDlg replaces whichever title is
    // set here with the caller's caption.
    return QGuiApplication::applicationDisplayName();
}

// A modal dialog never ends without a result; a loop ended from outside
// (the application quitting) counts as cancelled.
int RunModal(QDialog &dialog)
{
    AttachToOwner(&dialog);
    const int result = dialog.exec();
    return result == mrNone ? mrCancel : result;
}

} // namespace

const TMsgDlgButtonInfo &MsgDlgButtonInfo(TMsgDlgBtn kind)
{
    // at() throws std::out_of_range for a kind outside 0 to 11.
    return ButtonInfos.at(static_cast<size_t>(kind));
}

TMsgDlgBtn DefaultButtonFor(TMsgDlgButtons buttons)
{
    if (HasButton(buttons, mbOK))
        return mbOK;
    if (HasButton(buttons, mbYes))
        return mbYes;
    return mbRetry;
}

std::optional<TMsgDlgBtn> CancelButtonFor(TMsgDlgButtons buttons)
{
    // For {Yes, No} Escape presses No and answers mrNo; for an OK-only box it presses OK and
    // answers mrOk.
    if (HasButton(buttons, mbCancel))
        return mbCancel;
    if (HasButton(buttons, mbNo))
        return mbNo;
    if (HasButton(buttons, mbOK))
        return mbOK;
    return std::nullopt;
}

TMessageForm::TMessageForm(TTimerEvent timerEvent) : QDialog(nullptr), f_TimerEvent(std::move(timerEvent))
{
    // A fixed-size dialog with a close button and no context-help button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setSizeGripEnabled(false);

    tmrTimeout = new QTimer(this);
    tmrTimeout->setObjectName(QStringLiteral("tmrTimeout"));
    tmrTimeout->setInterval(TimeoutDesignInterval);
    connect(tmrTimeout, &QTimer::timeout, this, [this] {
        // Stopped first, so that the timer fires once and TimeoutEnabled then reports false.
        tmrTimeout->stop();
        if (isVisible())
            done(mrCancel);
    });

    tmrCancelDialog = new QTimer(this);
    tmrCancelDialog->setObjectName(QStringLiteral("tmrCancelDialog"));
    // Ticks every 500 ms from construction on; the callback runs only while the form is visible,
    // and it may close the form.
    tmrCancelDialog->setInterval(CancelDialogInterval);
    connect(tmrCancelDialog, &QTimer::timeout, this, [this] {
        if (f_TimerEvent && isVisible())
            f_TimerEvent(this);
    });
    // Started at once, unlike tmrTimeout, so every form polls its callback.
    tmrCancelDialog->start();

    // The desktop's session manager asks every application whether it may
    // end the session; an open box lets it and closes as cancelled.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { SessionEnding(); });
}

TMessageForm::~TMessageForm() = default;

int TMessageForm::Timeout() const
{
    return tmrTimeout->interval() / 1000;
}

void TMessageForm::SetTimeout(int seconds)
{
    // Clamped so that the milliseconds fit in an int: at most 2147483 seconds, and a negative
    // value becomes 0.
    const int bounded = std::clamp(seconds, 0, INT_MAX / 1000);
    tmrTimeout->setInterval(bounded * 1000);
}

bool TMessageForm::TimeoutEnabled() const
{
    // True only between SetTimeoutEnabled(true) and either SetTimeoutEnabled(false) or the timeout
    // firing.
    return tmrTimeout->isActive();
}

void TMessageForm::SetTimeoutEnabled(bool enabled)
{
    if (enabled)
        tmrTimeout->start();
    else
        tmrTimeout->stop();
}

QString TMessageForm::FormText() const
{
    // 27 hyphens followed by CR LF.
    const QString divider = QString(27, QLatin1Char('-')) + QStringLiteral("\r\n");
    QString captions;
    for (const QPushButton *button : f_Buttons)
        captions += QString(button->text()).remove(QLatin1Char('&')) + QStringLiteral("   ");
    // Uses the caller's text as given, not the line-break-converted copy shown on screen.
    return divider + windowTitle() + QStringLiteral("\r\n") + divider + f_Text + QStringLiteral("\r\n") +
           divider + captions + QStringLiteral("\r\n") + divider;
}

void TMessageForm::SessionEnding()
{
    if (isVisible())
        done(mrCancel);
}

void TMessageForm::reject()
{
    // The title bar's close button: cancel, whatever buttons the box has.
    done(mrCancel);
}

void TMessageForm::CopyToClipboard()
{
    // The beep is the only sign that the copy happened.
    QApplication::beep();
    QGuiApplication::clipboard()->setText(FormText(), QClipboard::Clipboard);
}

// Like a standard message box, a letter alone presses the button it is the
// accelerator of; a letter shared by several buttons moves the focus on.
bool TMessageForm::PressMnemonic(QChar key)
{
    const QChar wanted = key.toLower();
    QList<QPushButton *> matching;
    for (QPushButton *button : std::as_const(f_Buttons))
        if (button->isEnabled() && MnemonicOf(button->text()) == wanted)
            matching.append(button);
    if (matching.isEmpty())
        return false;
    if (matching.size() == 1) {
        matching.first()->click();
        return true;
    }
    // Rotates through the matching buttons. With Abort, All and Yes to All all on 'a' and the
    // focus elsewhere, indexOf gives -1 and (-1 + 1) % 3 selects Abort; the next press moves to
    // All.
    const qsizetype current = matching.indexOf(qobject_cast<QPushButton *>(focusWidget()));
    matching.at((current + 1) % matching.size())->setFocus(Qt::ShortcutFocusReason);
    return true;
}

void TMessageForm::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is dropped, so a keypad key with no other modifier still counts as
    // unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_C && modifiers == Qt::ControlModifier) {
        CopyToClipboard();
        event->accept();
        return;
    }
    // Escape is handled here, before QDialog, so it presses the cancel button instead of calling
    // reject.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        // Without a cancel button Escape does nothing.
        if (f_CancelButton)
            f_CancelButton->click();
        event->accept();
        return;
    }
    // Shift is allowed because PressMnemonic lowers the letter. Keys that match no button, and all
    // other keys, go on to QDialog, where Enter presses the default button.
    if ((modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) && event->text().size() == 1 &&
        event->text().at(0).isLetterOrNumber() && PressMnemonic(event->text().at(0))) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TMessageForm::showEvent(QShowEvent *event)
{
    // Every showing starts at the default button, wherever the focus was
    // left when the form was last closed.
    if (f_DefaultButton)
        f_DefaultButton->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

void TMessageForm::ShowHelp()
{
    // The signal is sent first; the dialog stays open either way. A file is opened only if it
    // exists on disk.
    Q_EMIT HelpRequested(f_HelpFile, f_HelpContext);
    if (!f_HelpFile.isEmpty() && QFileInfo::exists(f_HelpFile))
        QDesktopServices::openUrl(QUrl::fromLocalFile(f_HelpFile));
}

std::unique_ptr<TMessageForm> CreateTimedMessageForm(const QString &text, TMsgDlgType type,
                                                     TMsgDlgButtons buttons, TMsgDlgBtn defaultButton,
                                                     TMessageForm::TTimerEvent timerEvent)
{
    // The form has no parent; the returned unique_ptr owns it, and it owns every control created
    // below.
    std::unique_ptr<TMessageForm> form(new TMessageForm(std::move(timerEvent)));
    QScreen *screen = DialogScreen();
    const QRect screenRect = ScreenRect(screen);
    const double scale = PixelScale(screen);

    // The font Qt uses for message box labels; the dialog units below are measured from it.
    form->setFont(QApplication::font("QMessageBoxLabel"));
    form->ensurePolished();
    form->f_Text = text;
    // f_Text and hiddenmsg keep the raw text; the visible label and the accessible strings use the
    // converted copy.
    const QString shownText = DisplayText(text);

    // Create the controls first, so that a style sheet has given them their
    // fonts before anything is measured.
    QLabel *image = nullptr;
    // mtCustom is the one type shown without an icon.
    const bool hasIcon = type != mtCustom;
    if (hasIcon) {
        image = new QLabel(form.get());
        image->setObjectName(QStringLiteral("Image"));
        image->setScaledContents(true);
    }
    form->Message = new TMessageLabel(form.get());
    form->Message->setObjectName(QStringLiteral("Message"));
    form->Message->setTextFormat(Qt::PlainText);
    form->Message->setWordWrap(true);
    form->Message->setText(shownText);

    form->hiddenmsg = new THiddenText(form.get());
    form->hiddenmsg->setObjectName(QStringLiteral("HiddenMessage"));
    form->hiddenmsg->setTextFormat(Qt::PlainText);
    form->hiddenmsg->setFocusPolicy(Qt::NoFocus);
    form->hiddenmsg->setText(text);
    form->hiddenmsg->setAccessibleName(shownText);
    // One pixel at the origin: present for assistive tools without taking layout room.
    form->hiddenmsg->setGeometry(0, 0, 1, 1);

    const std::optional<TMsgDlgBtn> cancelKind = CancelButtonFor(buttons);
    QList<TMsgDlgBtn> kinds;
    // Kinds are walked in enum order, so the buttons appear left to right in that order whatever
    // order the caller listed them in.
    for (int kind = 0; kind < MsgDlgButtonKindCount; ++kind) {
        if (!HasButton(buttons, static_cast<TMsgDlgBtn>(kind)))
            continue;
        const auto btnKind = static_cast<TMsgDlgBtn>(kind);
        const TMsgDlgButtonInfo &info = ButtonInfos[btnKind];
        auto *button = new QPushButton(QString::fromLatin1(info.Caption), form.get());
        button->setObjectName(QString::fromLatin1(info.Name));
        button->setAutoDefault(true);
        TMessageForm *owner = form.get();
        if (btnKind == mbHelp)
            QObject::connect(button, &QPushButton::clicked, owner, [owner] { owner->ShowHelp(); });
        else
            QObject::connect(button, &QPushButton::clicked, owner,
                             [owner, result = info.Result] { owner->done(result); });
        // Only a button present in the set can become the default, so when DefaultButtonFor picks
        // Retry for a set without Retry, f_DefaultButton stays null.
        if (btnKind == defaultButton) {
            button->setDefault(true);
            button->setFocus(Qt::OtherFocusReason);
            form->f_DefaultButton = button;
        }
        if (cancelKind && btnKind == *cancelKind)
            form->f_CancelButton = button;
        form->f_Buttons.append(button);
        kinds.append(btnKind);
    }
    // Polishing every child applies style sheet fonts before the measuring below.
    for (QObject *child : form->children())
        if (auto *widget = qobject_cast<QWidget *>(child))
            widget->ensurePolished();

    const TDialogUnits units = DialogUnitsOf(form->font());
    // With cw 7 and ch 16: horizontal margin 14, vertical margin 16, horizontal spacing 18,
    // vertical spacing 20, button height 28, button spacing 7 and a minimum button width of 88.
    const int horzMargin = MulDiv(8, units.cw, 4);
    const int vertMargin = MulDiv(8, units.ch, 8);
    const int horzSpacing = MulDiv(10, units.cw, 4);
    const int vertSpacing = MulDiv(10, units.ch, 8);
    const int buttonHeight = MulDiv(14, units.ch, 8);
    const int buttonSpacing = MulDiv(4, units.cw, 4);
    int buttonWidth = MulDiv(50, units.cw, 4);
    for (int i = 0; i < kinds.size(); ++i)
        buttonWidth = std::max(buttonWidth, CaptionWidth(kinds.at(i), form->f_Buttons.at(i)->font()) + 8);

    // The text wraps at half the screen width; the resulting rectangle gives the label's exact
    // size.
    const QRect textRect = QFontMetrics(form->Message->font())
                               .boundingRect(QRect(0, 0, screenRect.width() / 2, 0),
                                             Qt::AlignLeft | Qt::AlignTop | MessageTextFlags, shownText);
    const int textWidth = textRect.width();
    const int textHeight = textRect.height();

    const int iconSize = hasIcon ? qRound(32 * scale) : 0;
    // With an icon, the text starts to its right, one horizontal spacing further on.
    const int iconTextWidth = hasIcon ? textWidth + iconSize + horzSpacing : textWidth;
    const int iconTextHeight = hasIcon ? std::max(textHeight, iconSize) : textHeight;
    const auto buttonCount = static_cast<int>(kinds.size());
    const int buttonGroupWidth =
        buttonCount > 0 ? buttonCount * buttonWidth + (buttonCount - 1) * buttonSpacing : 0;
    // Two 88-pixel buttons give a group of 2 * 88 + 7 = 183; the form is the wider of that and the
    // icon-plus-text, plus both margins.
    const int clientWidth = std::max(iconTextWidth, buttonGroupWidth) + 2 * horzMargin;
    const int clientHeight = iconTextHeight + buttonHeight + vertSpacing + 2 * vertMargin;
    // Fixed, so the window cannot be resized after this layout.
    form->setFixedSize(clientWidth, clientHeight);
    CentreOnScreen(form.get(), screen);

    form->setWindowTitle(TitleOf(type));
    form->setAccessibleDescription(shownText);

    const bool rightToLeft = form->layoutDirection() == Qt::RightToLeft;
    if (image) {
        const QIcon icon = form->style()->standardIcon(IconOf(type), nullptr, form.get());
        const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
        image->setPixmap(icon.pixmap(QSize(iconSize, iconSize), ratio));
        // Mirrored with the text, so that the two never overlap.
        const int iconLeft = rightToLeft ? clientWidth - horzMargin - iconSize : horzMargin;
        image->setGeometry(iconLeft, vertMargin, iconSize, iconSize);
    }

    // This equals iconSize + horzSpacing + horzMargin with an icon, and horzMargin without one.
    int textLeft = iconTextWidth - textWidth + horzMargin;
    if (rightToLeft)
        textLeft = clientWidth - textLeft - textWidth;
    form->Message->setGeometry(textLeft, vertMargin, textWidth, textHeight);

    const int buttonTop = iconTextHeight + vertMargin + vertSpacing;
    // The button row is centred horizontally.
    int buttonLeft = (clientWidth - buttonGroupWidth) / 2;
    for (QPushButton *button : std::as_const(form->f_Buttons)) {
        button->setGeometry(buttonLeft, buttonTop, buttonWidth, buttonHeight);
        buttonLeft += buttonWidth + buttonSpacing;
    }
    return form;
}

int TimedMessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                    int helpContext, int x, int y, const QString &helpFile, TMsgDlgBtn defaultButton,
                    int timeoutSeconds, TMessageForm::TTimerEvent timerEvent)
{
    std::unique_ptr<TMessageForm> form =
        CreateTimedMessageForm(text, type, buttons, defaultButton, std::move(timerEvent));
    // A zero or negative timeout leaves the timer stopped, so the box waits indefinitely.
    if (timeoutSeconds > 0) {
        form->SetTimeout(timeoutSeconds);
        form->SetTimeoutEnabled(true);
    }
    // Replaces the type's standard title set in CreateTimedMessageForm.
    form->setWindowTitle(caption);
    form->SetHelpContext(helpContext);
    form->SetHelpFile(helpFile);
    // Each coordinate applies on its own after centring, so x alone moves the form horizontally
    // and keeps its centred top.
    if (x >= 0)
        form->move(x, form->y());
    if (y >= 0)
        form->move(form->x(), y);
    return RunModal(*form);
}

int TimedMessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                    int helpContext, int x, int y, int timeoutSeconds)
{
    return TimedMessageDlg(caption, text, type, buttons, helpContext, x, y, QString(),
                           DefaultButtonFor(buttons), timeoutSeconds, nullptr);
}

int MessageDlgPosHelpEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext, int x, int y, const QString &helpFile, TMsgDlgBtn defaultButton)
{
    return TimedMessageDlg(caption, text, type, buttons, helpContext, x, y, helpFile, defaultButton, 0,
                           nullptr);
}

int MessageDlgPosHelpEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext, int x, int y, const QString &helpFile)
{
    return MessageDlgPosHelpEx(caption, text, type, buttons, helpContext, x, y, helpFile,
                               DefaultButtonFor(buttons));
}

int MessageDlgEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    // No help, centred on the screen, default button chosen by DefaultButtonFor.
    return MessageDlgPosHelpEx(caption, text, type, buttons, 0, -1, -1, QString());
}

void ShowMessagePosEx(const QString &caption, const QString &text, int x, int y, int timeoutSeconds)
{
    // A single OK button, so Escape presses OK; the result is discarded.
    TimedMessageDlg(caption, text, mtInformation, MsgDlgButtons({mbOK}), 0, x, y, timeoutSeconds);
}

void ShowMessagePosEx(const QString &caption, const QString &text, int x, int y)
{
    ShowMessagePosEx(caption, text, x, y, 0);
}

void ShowMessageEx(const QString &caption, const QString &text)
{
    ShowMessagePosEx(caption, text, -1, -1);
}

bool InputQueryEx(const QString &caption, const QString &prompt, QString &value, QChar passwordChar)
{
    // The dialog lives on the stack and deletes its child controls when the function returns,
    // after value has been read.
    QDialog form;
    form.setObjectName(QStringLiteral("InputQueryForm"));
    form.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    form.setWindowTitle(caption);

    auto *promptLabel = new QLabel(&form);
    promptLabel->setObjectName(QStringLiteral("Prompt"));
    promptLabel->setTextFormat(Qt::PlainText);
    promptLabel->setWordWrap(true);
    promptLabel->setText(prompt);

    auto *edit = new QLineEdit(&form);
    edit->setObjectName(QStringLiteral("Edit"));
    edit->setMaxLength(InputMaxLength);
    if (!passwordChar.isNull()) {
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(passwordChar.unicode()));
        edit->setEchoMode(QLineEdit::Password);
    }
    promptLabel->setBuddy(edit);

    auto *okButton = new QPushButton(QStringLiteral("OK"), &form);
    okButton->setObjectName(QStringLiteral("OK"));
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), &form);
    cancelButton->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(okButton, &QPushButton::clicked, &form, [&form] { form.done(mrOk); });
    QObject::connect(cancelButton, &QPushButton::clicked, &form, [&form] { form.done(mrCancel); });

    form.ensurePolished();
    for (QWidget *widget : std::initializer_list<QWidget *>{promptLabel, edit, okButton, cancelButton})
        widget->ensurePolished();

    const TDialogUnits units = DialogUnitsOf(form.font());
    const int left = MulDiv(8, units.cw, 4);
    const int promptMaxWidth = MulDiv(164, units.cw, 4);
    const QRect promptRect =
        QFontMetrics(promptLabel->font())
            .boundingRect(QRect(0, 0, promptMaxWidth, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic, prompt);
    // The prompt wraps at 164 horizontal units; its height comes from the measured rectangle.
    promptLabel->setGeometry(left, MulDiv(8, units.ch, 8), std::min(promptRect.width(), promptMaxWidth),
                             promptRect.height());

    // bottom() is top + height - 1, hence the + 1: the edit starts 5 pixels below the prompt.
    edit->setGeometry(left, promptLabel->geometry().bottom() + 1 + 5, MulDiv(164, units.cw, 4),
                      edit->sizeHint().height());
    // Opens with the caller's value, fully selected, so typing replaces it.
    edit->setText(value);
    edit->selectAll();
    edit->setFocus(Qt::OtherFocusReason);

    const int buttonTop = edit->geometry().bottom() + 1 + 15;
    const int buttonWidth = MulDiv(50, units.cw, 4);
    const int buttonHeight = MulDiv(14, units.ch, 8);
    // With cw 7, OK starts at MulDiv(38, 7, 4) = 67 pixels and Cancel at 161; both are 88 pixels
    // wide.
    okButton->setGeometry(MulDiv(38, units.cw, 4), buttonTop, buttonWidth, buttonHeight);
    okButton->setAutoDefault(true);
    okButton->setDefault(true);
    cancelButton->setGeometry(MulDiv(92, units.cw, 4), buttonTop, buttonWidth, buttonHeight);
    cancelButton->setAutoDefault(true);
    // Escape and the close button both reach QDialog::reject, which answers
    // cancel; no special handling is needed for the cancel button.

    form.setFixedSize(MulDiv(180, units.cw, 4), cancelButton->geometry().bottom() + 1 + 13);
    // The size must be fixed before centring, because CentreOnScreen uses the form's width and
    // height.
    CentreOnScreen(&form, DialogScreen());

    if (RunModal(form) != mrOk)
        return false;
    // value changes only on OK; any other close returns false and leaves it as it was.
    value = edit->text();
    return true;
}
