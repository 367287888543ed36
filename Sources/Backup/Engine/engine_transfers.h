// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The loop's two file handlers, which the loop calls for the phone's
 * "DLMessageDownloadFiles" and "DLMessageUploadFiles".
 */
#ifndef QIVO_BACKUP_ENGINE_TRANSFERS_H
#define QIVO_BACKUP_ENGINE_TRANSFERS_H

#include "engine_link.h"

/* The phone asks for files of the backup (engine_send.c). */
void engine_send_files(struct loop_context *context, plist_t message);
/* The phone sends files into the backup; returns the files completed
 * (engine_receive.c). */
uint32_t engine_receive_files(struct loop_context *context, plist_t message);

#endif
