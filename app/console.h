// The log view: a read-only black rich-text area to which every message is
// added as one coloured paragraph.
#pragma once

#include <QString>
#include <QTextEdit>

// The line a writer adds for a text: the colour's opening span tag, the text
// unescaped (markup in it takes effect), then "</span></p>".
QString console_line_msg(const QString& text);
QString console_line_ok(const QString& text);
QString console_line_err(const QString& text);

class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent = nullptr);
    ~Console() override;

    void append_msg(QString text);  // white
    void append_ok(QString text);   // green
    void append_err(QString text);  // red

private:
    void add_line(const QString& line);
};
