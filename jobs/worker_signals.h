// What every worker shares: the job parameters and the way a job ends. Each
// worker class declares the signal set itself (msg, ok, err, set_progress,
// error, then the slot canceled), so that its meta-object lists them as its
// own methods 0 to 5.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>

namespace jobs {

constexpr size_t kDriveRootUnits = 260;
// The fixed path buffer a job hands to the file calls: at most 259 units and a 0.
constexpr size_t kPathUnits = 260;

// The drive root buffer as text, up to its first 0 unit.
QString root_text(const char16_t* root, size_t cap = kDriveRootUnits);

// The failure ending: err with the text, set_progress (1, 1), error (0).
template <class Worker>
void emit_failure(Worker* worker, const QString& text)
{
    emit worker->err(text);
    emit worker->set_progress(1, 1);
    emit worker->error(0);
}

}  // namespace jobs
