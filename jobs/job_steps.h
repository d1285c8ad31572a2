// Steps that the dump job and the flash job take alike.
#pragma once

#include "device/device_open.h"
#include "device/device_state.h"
#include "jobs/log_literal.h"
#include "jobs/worker_signals.h"

#include <QString>

#include <string>

namespace jobs {

// The identity test: the text's first 12 units are exactly "DOZ_IVA02_RA" (a 0
// unit among them fails); later units are not looked at.
bool identity_is_known(const char16_t* device_id);

// The job's file path as it passes through the fixed 260-unit buffer of the
// file calls. False when the path does not fit whole (longer than 259 units,
// or a 0 unit inside): its cut form could name a file the user never chose.
bool path_for_file_call(const QString& file_path, std::u16string& path);

// Opens the device on the worker's drive root, reports it, and refuses a
// device that is not the known model. On false the failure ending has been
// emitted. The texts go through the worker's own translation context; the
// root and the identity are shown as they are.
template <class Worker>
bool open_known_device(Worker* worker)
{
    const QString root = log_literal(root_text(worker->drive_root));
    if (!device::dev_open(worker->drive_root)) {
        emit_failure(worker, Worker::tr("open device error: ") + root);
        return false;
    }
    emit worker->msg(Worker::tr("open device ok: ") + root);
    emit worker->msg(Worker::tr("open device : ") +
                     log_literal(root_text(device::g_device.device_id, device::kTextUnits)));
    if (!identity_is_known(device::g_device.device_id)) {
        emit_failure(worker, Worker::tr("Unknow device."));
        return false;
    }
    return true;
}

}  // namespace jobs
