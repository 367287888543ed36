/*
 * STAND-IN ONLY, so that this branch links: the device-link message loop is
 * written separately and replaces this file on merge.
 */
#include "engine_internal.h"

int backup_engine_message_loop(mobilebackup2_client_t client, const char *directory, uint32_t *files_received_total)
{
    (void)client;
    (void)directory;
    (void)files_received_total;
    return -1;
}

void print_progress_bar(double percent)
{
    (void)percent;
}
