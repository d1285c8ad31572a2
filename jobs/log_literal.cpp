#include "jobs/log_literal.h"

namespace jobs {

namespace {

// Rich text folds runs of white space into one space and drops it at a
// paragraph's start; only a single space between two other characters shows
// as it is without help.
bool has_white_space_that_folds(const QString& text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSpace())
            continue;
        const bool lone_inner_space = c == QLatin1Char(' ') && i > 0 && i + 1 < n &&
                                      !text.at(i - 1).isSpace() && !text.at(i + 1).isSpace();
        if (!lone_inner_space)
            return true;
    }
    return false;
}

}  // namespace

QString log_literal(const QString& text)
{
    QString shown = text.toHtmlEscaped();
    if (!has_white_space_that_folds(text))
        return shown;
    // Inside this span white space is kept, yet a line break there would
    // still start a new paragraph: every log line must stay one paragraph.
    shown.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    shown.replace(QChar(QChar::ParagraphSeparator), QLatin1String("<br>"));
    return QLatin1String("<span style=\"white-space:pre\">") + shown + QLatin1String("</span>");
}

}  // namespace jobs
