// Text from outside the program (a path the user chose, a drive root, the
// device's identity) as it joins a job's log line. The log takes every line as
// rich text, so such text must be made to show as it is.
#pragma once

#include <QString>

namespace jobs {

// The text with its markup characters escaped, so that it shows exactly as it
// is: runs of spaces, a leading or trailing space and tabs kept, a line break
// shown as one within the same log line.
QString log_literal(const QString& text);

}  // namespace jobs
