// The flash worker: loads a raw ROM image, identifies, erases, programs and
// verifies a flash cartridge. Its erase steps are public slots.
#pragma once

#include "jobs/worker_signals.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class FlashThread : public QThread {
    Q_OBJECT
public:
    // How the erase steps wait, in milliseconds; tests pass a shorter wait.
    using SleepFunction = std::function<void(unsigned milliseconds)>;

    explicit FlashThread(QObject* parent = nullptr, SleepFunction sleep = {});

    std::atomic<int> stop_flag;
    char16_t drive_root[jobs::kDriveRootUnits];
    QString file_path;

signals:
    void msg(QString);
    void ok(QString);
    void err(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled();
    uchar erase_fc_block(uint offset);
    uchar erase_chip(uint chip_size);
    uchar erase_block_29gl(uint block_size, uint chip_size);
    uchar erase_block_29wft(uint block_size, uint chip_size);

protected:
    void run() override;

private:
    void wait_ms(unsigned milliseconds);

    SleepFunction sleep_;
};

// Selects the flash region of offset: register 0x5000 <- offset >> 22, then
// register 0x5100 <- offset >> 14.
void flash_select_bank(uint offset);

// Decoders of the chip's replies.
bool flash_id_is_29gl(const uchar* reply);
uint flash_cfi_size(const uchar* reply);

// The refusal text for a loaded image of length bytes, empty when the image
// has the expected form.
QString flash_image_refusal(const uchar* image, uint length);

// How much of the image, from offset 0, the write and verify loops cover
// besides its last 32 KiB: every byte other than 0xFF below that tail lies
// inside it. blank_reference holds 65536 bytes of 0xFF.
uint flash_used_size(const uchar* image, uint length, const uchar* blank_reference);
