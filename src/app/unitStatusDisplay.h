#pragma once

#include "IStatusDisplay.h"

#include <memory>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

// The status display the program ships: a small frameless window with the
// title, the message, an optional detail line and a progress bar
// (indeterminate while the maximum is 0), centred on the screen. Lives on the
// user-interface thread. Shown, it paints on the next pass of the event loop
// (the window's waits on the server run it); a change while it is on screen
// paints at once. It never runs the event loop itself.
class TStatusDisplay final : public IComObject, public IStatusDisplay
{
public:
    TStatusDisplay();
    ~TStatusDisplay() override;

    int32_t Get_Progress() override;
    void Set_Progress(int32_t value) override;
    int32_t Get_ProgressMax() override;
    void Set_ProgressMax(int32_t value) override;
    QString Get_Title() override;
    void Set_Title(const QString &value) override;
    QString Get_Message() override;
    void Set_Message(const QString &value) override;
    QString Get_Detail() override;
    void Set_Detail(const QString &value) override;
    WordBool Get_AllowCancel() override;
    void Set_AllowCancel(WordBool value) override;
    WordBool Get_StayOnTop() override;
    void Set_StayOnTop(WordBool value) override;
    WordBool Get_Visible() override;
    void Set_Visible(WordBool value) override;
    WordBool Get_Cancelled() override;

    // The window itself, for tests and for placing it.
    QFrame *Window() const { return m_window.get(); }

private:
    void UpdateProgressBar();
    void UpdateWindowFlags();
    // Lays the window out again and paints it now if it is on screen.
    void Refresh();

    std::unique_ptr<QFrame> m_window;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_detail = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    int32_t m_progressValue = 0;
    int32_t m_progressMax = 0;
    bool m_allowCancel = false;
    bool m_stayOnTop = false;
    bool m_cancelled = false;
};
