// The frameless, painted window of the game-account dialogs: a background
// picture covering the window with film grain over it, a rounded frame, a
// title row with the close button over a centred panel, a status row, and
// dragging from any free area.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>

class QFrame;
class QLabel;

class FramelessDialog : public QDialog {
    Q_OBJECT

public:
    // The most lines a status text takes; a longer one is cut with "…" and
    // shows whole in its tool tip.
    static constexpr int kStatusMaxLines = 3;

    // ":/assets/tex/grain_hi.png" when "VANTOR_GRAIN" is "hi", else the low one.
    static QString grainPath();

    // Starts decoding the background for a dialog designed at `size` on a
    // thread of its own, for the next such dialog to take at its first paint.
    // Start-up calls it for the login dialog before building the main window.
    static void prefetchBackground(const QSize& size);

    // Shows `text` whole in `label`, wrapped onto up to kStatusMaxLines lines
    // of the label's width; past that it is cut and the tool tip holds it all.
    static void setStatusText(QLabel* label, const QString& text);

protected:
    // Frameless, fixed at `size` or at as much of it as the primary screen's
    // free area holds; the background is composed at the first paint.
    FramelessDialog(const QSize& size, QWidget* parent);

    // Lays out the title row with the close button (rejects the dialog) over
    // a centred 380 px panel, which it returns for the dialog to fill. Below
    // the title row it scrolls where the dialog is shorter than the panel.
    QFrame* buildFrame(int bottomMargin);

    // The status row below the pages: an optional leading widget (the
    // spinner) and the status label (plain text, wrapped, red through the
    // "err" property). The row grows with the text.
    QWidget* buildStatusRow(QWidget* parent, QWidget* lead, QLabel** label);

    // Composes the cached background for the window's current size; the
    // first paint does it.
    void makeBg();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPoint m_dragOffset;
    bool m_bgMade = false;
    QPixmap m_bgCached;
};
