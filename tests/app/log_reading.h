// Reading the log back in tests: the text of each paragraph and the colour
// its first character run is shown in; and readable gtest output for Qt texts.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{';
    for (const QString& text : texts)
        *out << " \"" << text.toStdString() << '"';
    *out << " }";
}

// One entry per paragraph. Paragraph text keeps the job's trailing "\n" as a
// blank; trimmed here, since the tests are about which lines there are.
inline QStringList log_lines(const QTextEdit* log)
{
    QStringList lines;
    for (QTextBlock b = log->document()->firstBlock(); b.isValid(); b = b.next())
        lines.append(b.text().trimmed());
    return lines;
}

// "#rrggbb" of the first character run of paragraph n; "" when it is empty.
inline QString line_colour(const QTextEdit* log, int n)
{
    const QTextBlock block = log->document()->findBlockByNumber(n);
    for (auto it = block.begin(); !it.atEnd(); ++it)
        return it.fragment().charFormat().foreground().color().name();
    return QString();
}

// "#rrggbb" of every character run of paragraph n, each colour once.
inline QStringList line_colours(const QTextEdit* log, int n)
{
    QStringList colours;
    const QTextBlock block = log->document()->findBlockByNumber(n);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QString colour = it.fragment().charFormat().foreground().color().name();
        if (!colours.contains(colour))
            colours.append(colour);
    }
    return colours;
}

// The paragraphs that "<hr><br>" makes after a line of text in a log.
inline QStringList rule_lines()
{
    QTextEdit log;
    log.append(QStringLiteral("<span style=\"color:#ffffff;\">x</span></p>"));
    log.append(QStringLiteral("<span style=\"color:#ffffff;\"><hr><br></span></p>"));
    return log_lines(&log).mid(1);
}
