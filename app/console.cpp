#include "app/console.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>

namespace {

QString line(const char* open_tag, const QString& text)
{
    QString result = QString::fromUtf8(open_tag);
    result.append(text);
    result.append(QStringLiteral("</span></p>"));
    return result;
}

}  // namespace

QString console_line_msg(const QString& text)
{
    return line("<span style=\"color:#ffffff;\">", text);
}

QString console_line_ok(const QString& text)
{
    return line("<span style=\"color:#00ff00;\">", text);
}

QString console_line_err(const QString& text)
{
    return line("<span style=\"color:#ff0000;\">", text);
}

Console::Console(QWidget* parent) : QTextEdit(parent)
{
    setMinimumWidth(400);
    setReadOnly(true);
    // Only the background is set: each line carries its own text colour.
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(0, 0, 0, 255), Qt::SolidPattern));
    setPalette(palette);
    QFont font(QStringLiteral("Courier"));
    font.setPointSize(9);
    setFont(font);
}

Console::~Console() = default;

void Console::append_msg(QString text)
{
    add_line(console_line_msg(text));
}

void Console::append_ok(QString text)
{
    add_line(console_line_ok(text));
}

void Console::append_err(QString text)
{
    add_line(console_line_err(text));
}

void Console::add_line(const QString& line)
{
    // append() takes the line as rich text because it starts with a tag.
    append(line);
    // Setting a cursor at the end back drops the user's selection and scrolls
    // the newest line into view.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    setTextCursor(cursor);
}
