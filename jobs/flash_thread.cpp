// Placeholder until the flash job lands.
#include "jobs/flash_thread.h"

void FlashThread::run() {}
uchar FlashThread::erase_fc_block(uint) { return 0; }
uchar FlashThread::erase_chip(uint) { return 0; }
uchar FlashThread::erase_block_29gl(uint, uint) { return 0; }
uchar FlashThread::erase_block_29wft(uint, uint) { return 0; }
void FlashThread::wait_ms(unsigned) {}
