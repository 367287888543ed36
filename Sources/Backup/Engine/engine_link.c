// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The device-link messages as the loop and the file handlers read and answer
 * them: the items of a message, the raw sends and the status replies.
 */
#include "engine_link.h"

#include "Platform/Plist/PlistCheck.h"

#include <stdio.h>

// The node returned still belongs to the message, so callers read it and do not free it. The size
// test runs before the fetch, so an index past the end gives NULL.
plist_t engine_message_item(plist_t message, uint32_t index)
{
    if (!message || plist_get_node_type(message) != PLIST_ARRAY || plist_array_get_size(message) <= index)
        return NULL;
    return plist_array_get_item(message, index);
}

int engine_message_has_items(plist_t message, uint32_t count)
{
    return message && plist_get_node_type(message) == PLIST_ARRAY && plist_array_get_size(message) >= count;
}

char *engine_string_of(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return NULL;
    return qivo_plist_string_copy(node);
}

int engine_send_all(struct loop_context *context, const char *data, uint32_t length, uint32_t *sent)
{
    uint32_t total = 0;
    while (total < length) {
        uint32_t count = 0;
        if (mobilebackup2_send_raw(context->client, data + total, length - total, &count) != MOBILEBACKUP2_E_SUCCESS) {
            if (sent)
                *sent = total;
            engine_note_connection_lost(context->state);
            return -1;
        }
        // A count of 0 would make the loop spin and one above the remainder would push total past
        // length, so either ends it and gives -2. With length 10 and sends of 6 and 4, total
        // reaches 10 and the result is 0.
        if (count == 0 || count > length - total)
            break;
        total += count;
    }
    if (sent)
        *sent = total;
    return total == length ? 0 : -2;
}

mobilebackup2_error_t engine_send_status(struct loop_context *context, int code, const char *text, plist_t value)
{
    mobilebackup2_error_t result = mobilebackup2_send_status_response(context->client, code, text, value);
    if (result != MOBILEBACKUP2_E_SUCCESS)
        engine_note_connection_lost(context->state);
    return result;
}

void engine_reply_with_empty_dict(struct loop_context *context, int code, const char *text, int print_failure)
{
    plist_t empty = plist_new_dict();
    mobilebackup2_error_t result = engine_send_status(context, code, text, empty);
    plist_free(empty);
    if (result != MOBILEBACKUP2_E_SUCCESS && print_failure)
        engine_print(context->state, "Could not send status response, error %d\n", result);
    // print_failure only governs the message above; the cancel flag does not depend on it.
    if (code != 0 || result != MOBILEBACKUP2_E_SUCCESS)
        engine_raise_cancel(context->state);
}

void engine_format_progress_bar(char *out, size_t size, double percent)
{
    char bar[51];
    // Each of the 50 cells stands for 2 percent and fills once percent / 2 exceeds its index: 50.0
    // gives 25, so cells 0 to 24 show '='. Above 100 the bar stays full while the printed number
    // keeps growing.
    for (int i = 0; i < 50; i++)
        bar[i] = percent / 2.0 > i ? '=' : ' ';
    bar[50] = '\0';
    snprintf(out, size, "\r[%s] %3.0f%%", bar, percent);
}
