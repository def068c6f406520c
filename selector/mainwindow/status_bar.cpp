#include "status_bar.h"

#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    connect(this, &QStatusBar::messageChanged, this, [this] { update(); });
}

void StatusBar::set_hint(const QString &text)
{
    if (text == hint_text)
        return;
    hint_text = text;
    update();
}

QRect StatusBar::text_rect() const
{
    // The same left margin as QStatusBar; the right end keeps two spaces
    // clear of the first permanent widget, so the text never touches it.
    const int gap = 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const int left = 6;
    int right = width() - 12;
    for (const QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && qobject_cast<const QSizeGrip *>(child) == nullptr)
            right = std::min(right, child->x() - gap);
    return QRect(left, 0, std::max(0, right - left), height());
}

QString StatusBar::shown_text() const
{
    const QString text = currentMessage().isEmpty() ? hint_text : currentMessage();
    return fontMetrics().elidedText(text, Qt::ElideRight, text_rect().width());
}

void StatusBar::paintEvent(QPaintEvent *)
{
    // Drawn here instead of by QStatusBar, which clips its message at the
    // first permanent widget in the middle of a letter.
    QPainter painter(this);
    QStyleOption panel;
    panel.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &panel, &painter, this);
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || qobject_cast<QSizeGrip *>(child) != nullptr)
            continue;
        QStyleOption frame;
        frame.rect = child->geometry().adjusted(-2, -1, 2, 1);
        frame.palette = palette();
        frame.state = QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &frame, &painter, child);
    }
    painter.setPen(palette().windowText().color());
    painter.drawText(text_rect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shown_text());
}
