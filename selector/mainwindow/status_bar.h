#ifndef SELVANE_STATUS_BAR_H
#define SELVANE_STATUS_BAR_H

#include <QStatusBar>
#include <QString>

class QPaintEvent;

// A status bar whose text never runs into its permanent widgets: the
// temporary message, or the standing hint when there is none, is elided to
// the room left of them, with a gap. The hint says what the user can do now.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    void set_hint(const QString &text);
    const QString &hint() const { return hint_text; }

    // The text as it is drawn now: the message or the hint, elided.
    QString shown_text() const;
    // The area the text is drawn in, left of every visible permanent widget.
    QRect text_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString hint_text;
};

#endif // SELVANE_STATUS_BAR_H
