// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcVfs.h"

#include "DeviceServices/AfcInfo.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Why a registry: the file name has to name the AFC client, and SQLite hands
 * us only the name back. A number that is turned straight into a pointer
 * would let any name SQLite derives, or any caller, make us dereference an
 * arbitrary address. Ids are handed out by afc_vfs_open_io and live exactly
 * as long as a file of that connection is open. */

enum {
    MAIN_CHUNK = 4096,
    LOG_CHUNK = 262144,
    MAX_FETCH = 4194304, /* 4 MiB: about 0.1 s on USB 2 against 0.25 ms a round trip */
    STREAMS = 4,
};
static const int64_t MAIN_BUDGET = 167772160; /* 160 MiB */
static const int64_t LOG_BUDGET = 134217728; /* 128 MiB */

typedef struct registry_entry
{
    uint64_t id;
    const afc_vfs_io *io;
    void *ctx;
    int refs; /* open files, plus one while afc_vfs_open_io runs */
} registry_entry;

static pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
static registry_entry *registry = NULL;
static int registry_count = 0;
static int registry_capacity = 0;
static uint64_t registry_next_id = 1;

static uint64_t registry_add(const afc_vfs_io *io, void *ctx)
{
    uint64_t id = 0;
    pthread_mutex_lock(&registry_lock);
    if (registry_count == registry_capacity) {
        int capacity = registry_capacity ? registry_capacity * 2 : 8;
        registry_entry *grown = realloc(registry, (size_t)capacity * sizeof(*grown));
        if (!grown) {
            pthread_mutex_unlock(&registry_lock);
            return 0;
        }
        registry = grown;
        registry_capacity = capacity;
    }
    id = registry_next_id++;
    registry[registry_count].id = id;
    registry[registry_count].io = io;
    registry[registry_count].ctx = ctx;
    registry[registry_count].refs = 1;
    registry_count++;
    pthread_mutex_unlock(&registry_lock);
    return id;
}

/* Takes a reference on a live id; 0 when the registry does not hold it. */
static int registry_acquire(uint64_t id, const afc_vfs_io **io, void **ctx)
{
    int found = 0;
    pthread_mutex_lock(&registry_lock);
    for (int i = 0; i < registry_count; i++) {
        if (registry[i].id == id) {
            registry[i].refs++;
            *io = registry[i].io;
            *ctx = registry[i].ctx;
            found = 1;
            break;
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return found;
}

/* Looks at a live id without keeping it. */
static int registry_peek(uint64_t id, const afc_vfs_io **io, void **ctx)
{
    int found = registry_acquire(id, io, ctx);
    if (found) {
        pthread_mutex_lock(&registry_lock);
        for (int i = 0; i < registry_count; i++)
            if (registry[i].id == id)
                registry[i].refs--;
        pthread_mutex_unlock(&registry_lock);
    }
    return found;
}

static void registry_release(uint64_t id)
{
    pthread_mutex_lock(&registry_lock);
    for (int i = 0; i < registry_count; i++) {
        if (registry[i].id == id) {
            if (--registry[i].refs <= 0) {
                registry[i] = registry[registry_count - 1];
                registry_count--;
            }
            break;
        }
    }
    pthread_mutex_unlock(&registry_lock);
}

int afc_vfs_live_clients(void)
{
    pthread_mutex_lock(&registry_lock);
    int count = registry_count;
    pthread_mutex_unlock(&registry_lock);
    return count;
}

/* ---- The calls over a real AFC client -------------------------------- */

static int64_t client_remote_size(void *ctx, const char *path)
{
    char **info = NULL;
    if (afc_info_read((afc_client_t)ctx, path, &info) != AFC_E_SUCCESS)
        return -1;
    const int64_t size = afc_info_size(info);
    afc_dictionary_free(info);
    return size;
}

static int client_open(void *ctx, const char *path, uint64_t *handle)
{
    return afc_file_open((afc_client_t)ctx, path, AFC_FOPEN_RDONLY, handle) == AFC_E_SUCCESS ? 0 : -1;
}

static int client_seek(void *ctx, uint64_t handle, int64_t offset)
{
    return afc_file_seek((afc_client_t)ctx, handle, offset, SEEK_SET) == AFC_E_SUCCESS ? 0 : -1;
}

static int client_read(void *ctx, uint64_t handle, char *data, uint32_t length, uint32_t *bytes_read)
{
    return afc_file_read((afc_client_t)ctx, handle, data, length, bytes_read) == AFC_E_SUCCESS ? 0 : -1;
}

static void client_close(void *ctx, uint64_t handle)
{
    afc_file_close((afc_client_t)ctx, handle);
}

static const afc_vfs_io client_io = { client_remote_size, client_open, client_seek, client_read, client_close };

/* ---- Names ------------------------------------------------------------- */

int afc_vfs_parse_name(const char *name, uint64_t *id, const char **path)
{
    if (!name || strncmp(name, "/afc-", 5) != 0)
        return 0;
    const char *digits = name + 5;
    const char *p = digits;
    uint64_t value = 0;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) {
        unsigned digit = (*p <= '9') ? (unsigned)(*p - '0') : (unsigned)((*p | 0x20) - 'a' + 10);
        if (value > (UINT64_MAX >> 4))
            return 0;
        value = (value << 4) | digit;
        p++;
    }
    if (p == digits || value == 0 || *p != '/')
        return 0;
    *id = value;
    *path = p;
    return 1;
}

/* ---- Files ------------------------------------------------------------- */

/* Every request to the phone is a round trip (about 0.25 ms on a cable), so
 * a page-sized read per page would spend most of a scan waiting. Chunks stay
 * the unit of the cache (a 4 KiB page for the database), but a miss fetches a
 * run of missing chunks in one request: only the chunks the read needs when
 * it lands away from the recent fetches, and a window four times the last
 * one's, up to MAX_FETCH bytes, when SQLite reads on from where one of them
 * ended. A b-tree scan reads its leaves in file order but its interior pages
 * elsewhere, so a few such streams are followed at once. A scan then costs
 * one request a few MiB; a lookup still reads only its pages. The file
 * position is tracked, so a fetch that continues the previous one needs no
 * seek. */
typedef struct afc_vfs_file
{
    sqlite3_file base;
    const afc_vfs_io *io;
    void *ctx;
    uint64_t id;
    uint64_t handle;
    int64_t file_size;
    int32_t chunk_size;
    int64_t cache_budget;
    int64_t chunk_count;
    unsigned char **chunks;
    int64_t cached_bytes;
    /* The buffers the kept chunks point into: one per fetch. */
    unsigned char **blocks;
    int64_t block_count;
    int64_t block_capacity;
    /* Past the budget: the last fetch, never kept in `chunks`. */
    unsigned char *scratch;
    int64_t scratch_first;
    int64_t scratch_end;
    /* The recent fetches: the chunk after each, its window in chunks (0: an
     * unused slot) and when it was last continued. */
    struct
    {
        int64_t end;
        int64_t window;
        uint64_t used;
    } streams[STREAMS];
    uint64_t fetches;
    /* The phone's file position, or -1 when unknown (after a failure). */
    int64_t position;
} afc_vfs_file;

static int64_t max_window(const afc_vfs_file *f)
{
    int64_t window = MAX_FETCH / f->chunk_size;
    return window > 0 ? window : 1;
}

static int afc_vfs_xclose(sqlite3_file *file)
{
    afc_vfs_file *f = (afc_vfs_file *)file;
    f->io->close(f->ctx, f->handle);
    for (int64_t i = 0; i < f->block_count; i++)
        free(f->blocks[i]);
    free(f->blocks);
    free(f->chunks);
    free(f->scratch);
    registry_release(f->id);
    f->blocks = NULL;
    f->chunks = NULL;
    f->scratch = NULL;
    return SQLITE_OK;
}

/* Reads `length` bytes at `offset` into `buffer`; 0 on success. */
static int fetch_bytes(afc_vfs_file *f, int64_t offset, unsigned char *buffer, int64_t length)
{
    if (f->position != offset) {
        f->position = -1;
        if (f->io->seek(f->ctx, f->handle, offset) != 0)
            return -1;
        f->position = offset;
    }
    int64_t have = 0;
    while (have < length) {
        uint32_t got = 0;
        if (f->io->read(f->ctx, f->handle, (char *)buffer + have, (uint32_t)(length - have), &got) != 0) {
            f->position = -1;
            return -1;
        }
        if (got == 0)
            break;
        have += got;
        f->position += got;
    }
    return have == length ? 0 : -1;
}

/* The chunks to fetch for a miss at `*first` when the read needs chunks up
 * to `needed_end`: [*first, end), stopping before a chunk already kept (the
 * read takes that one from the cache). A fetch that continues a stream over
 * a short gap starts where the stream ended: SQLite visits such skipped
 * pages soon after (a b-tree's leaves are not quite in file order), and one
 * request for them beats a seek now and a new ramp later. The window the
 * fetch stands for goes to `window` and the stream it continues or replaces
 * to `stream`. */
static int64_t fetch_end(const afc_vfs_file *f, int64_t *first, int64_t needed_end, int64_t *window, int *stream)
{
    int64_t end = needed_end;
    *window = needed_end - *first;
    *stream = -1;
    for (int i = 0; i < STREAMS; i++) {
        int64_t last_end = f->streams[i].end;
        /* Within a quarter of its window past its end: pages SQLite skipped
         * (a lookup further away is no scan and gets no read-ahead). */
        if (f->streams[i].window > 0 && *first >= last_end && *first <= last_end + f->streams[i].window / 4 + 1) {
            *stream = i;
            break;
        }
    }
    if (*stream >= 0) {
        int64_t grown = f->streams[*stream].window * 4;
        if (grown > max_window(f))
            grown = max_window(f);
        if (grown > *window) {
            int64_t gap_start = f->streams[*stream].end;
            if ((*first - gap_start) * 8 <= grown) {
                int64_t i = gap_start;
                while (i < *first && !f->chunks[i])
                    i++;
                if (i == *first)
                    *first = gap_start;
            }
            /* Up to the end of the aligned piece of the grown size that
             * holds the start, so a scan reads the file in aligned pieces. */
            *window = grown;
            end = (*first / grown + 1) * grown;
            if (end < needed_end)
                end = needed_end;
        }
    } else {
        *stream = 0;
        for (int i = 1; i < STREAMS; i++)
            if (f->streams[i].used < f->streams[*stream].used)
                *stream = i;
    }
    if (end > f->chunk_count)
        end = f->chunk_count;
    for (int64_t i = *first + 1; i < end; i++) {
        if (f->chunks[i]) {
            end = i;
            break;
        }
    }
    return end;
}

static int remember_block(afc_vfs_file *f, unsigned char *block)
{
    if (f->block_count == f->block_capacity) {
        int64_t capacity = f->block_capacity ? f->block_capacity * 2 : 16;
        unsigned char **grown = realloc(f->blocks, (size_t)capacity * sizeof(*grown));
        if (!grown)
            return -1;
        f->blocks = grown;
        f->block_capacity = capacity;
    }
    f->blocks[f->block_count++] = block;
    return 0;
}

/* Fetches the chunks from `index` on that a read needing chunks up to
 * `needed_end` misses; 0 on success, with chunk `index` then kept or in the
 * scratch buffer. */
static int fetch_chunks(afc_vfs_file *f, int64_t index, int64_t needed_end)
{
    int64_t first = index;
    int64_t window = 0;
    int stream = 0;
    int64_t end = fetch_end(f, &first, needed_end, &window, &stream);
    int64_t room = (f->cache_budget - f->cached_bytes) / f->chunk_size;
    int keep = room > 0;
    int64_t most = keep ? room : max_window(f);
    /* A fetch cut to fit starts at the chunk asked for. */
    if (end - first > most)
        first = index;
    if (end - first > most)
        end = first + most;
    int64_t start = first * f->chunk_size;
    int64_t stop = end * (int64_t)f->chunk_size;
    if (stop > f->file_size)
        stop = f->file_size;
    unsigned char *buffer = NULL;
    if (keep) {
        buffer = malloc((size_t)(stop - start));
    } else {
        if (!f->scratch)
            f->scratch = malloc((size_t)max_window(f) * (size_t)f->chunk_size);
        buffer = f->scratch;
        f->scratch_end = 0;
    }
    if (!buffer)
        return -1;
    if (fetch_bytes(f, start, buffer, stop - start) != 0 || (keep && remember_block(f, buffer) != 0)) {
        if (keep)
            free(buffer);
        f->streams[stream].window = 0;
        return -1;
    }
    if (keep) {
        for (int64_t i = first; i < end; i++)
            f->chunks[i] = buffer + (i - first) * f->chunk_size;
        f->cached_bytes += (end - first) * f->chunk_size;
    } else {
        f->scratch_first = first;
        f->scratch_end = end;
    }
    f->streams[stream].end = end;
    f->streams[stream].window = window;
    f->streams[stream].used = ++f->fetches;
    return 0;
}

static int afc_vfs_xread(sqlite3_file *file, void *out, int amount, sqlite3_int64 offset)
{
    afc_vfs_file *f = (afc_vfs_file *)file;
    if (amount < 0 || offset < 0 || offset > INT64_MAX - 1 - amount)
        return SQLITE_IOERR_READ;
    unsigned char *dest = out;
    int64_t copied = 0;
    int64_t last = offset + amount < f->file_size ? offset + amount : f->file_size;
    while (copied < amount) {
        int64_t position = offset + copied;
        if (position >= f->file_size)
            break;
        int64_t index = position / f->chunk_size;
        int64_t start = index * f->chunk_size;
        int64_t length = f->file_size - start < f->chunk_size ? f->file_size - start : f->chunk_size;
        unsigned char *chunk = f->chunks[index];
        if (!chunk && index >= f->scratch_first && index < f->scratch_end)
            chunk = f->scratch + (index - f->scratch_first) * f->chunk_size;
        if (!chunk) {
            if (fetch_chunks(f, index, (last - 1) / f->chunk_size + 1) != 0)
                return SQLITE_IOERR_READ;
            chunk = f->chunks[index] ? f->chunks[index] : f->scratch + (index - f->scratch_first) * f->chunk_size;
        }
        int64_t within = position - start;
        int64_t take = length - within;
        if (take > amount - copied)
            take = amount - copied;
        memcpy(dest + copied, chunk + within, (size_t)take);
        copied += take;
    }
    if (copied == amount)
        return SQLITE_OK;
    memset(dest + copied, 0, (size_t)(amount - copied));
    return SQLITE_IOERR_SHORT_READ;
}

static int afc_vfs_xwrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    (void)file;
    (void)data;
    (void)amount;
    (void)offset;
    return SQLITE_READONLY;
}

static int afc_vfs_xtruncate(sqlite3_file *file, sqlite3_int64 size)
{
    (void)file;
    (void)size;
    return SQLITE_READONLY;
}

static int afc_vfs_xsync(sqlite3_file *file, int flags)
{
    (void)file;
    (void)flags;
    return SQLITE_OK;
}

static int afc_vfs_xfilesize(sqlite3_file *file, sqlite3_int64 *size)
{
    *size = ((afc_vfs_file *)file)->file_size;
    return SQLITE_OK;
}

static int afc_vfs_xlock(sqlite3_file *file, int level)
{
    (void)file;
    (void)level;
    return SQLITE_OK;
}

static int afc_vfs_xcheckreservedlock(sqlite3_file *file, int *out)
{
    (void)file;
    *out = 0;
    return SQLITE_OK;
}

static int afc_vfs_xfilecontrol(sqlite3_file *file, int op, void *arg)
{
    (void)file;
    (void)op;
    (void)arg;
    return SQLITE_NOTFOUND;
}

static int afc_vfs_xsectorsize(sqlite3_file *file)
{
    (void)file;
    return 4096;
}

static int afc_vfs_xdevicecharacteristics(sqlite3_file *file)
{
    (void)file;
    return 0;
}

/* Version 1: no shared-memory methods, which is why a log is only readable
 * in exclusive locking mode. */
static const sqlite3_io_methods afc_vfs_methods = {
    1,
    afc_vfs_xclose,
    afc_vfs_xread,
    afc_vfs_xwrite,
    afc_vfs_xtruncate,
    afc_vfs_xsync,
    afc_vfs_xfilesize,
    afc_vfs_xlock,
    afc_vfs_xlock,
    afc_vfs_xcheckreservedlock,
    afc_vfs_xfilecontrol,
    afc_vfs_xsectorsize,
    afc_vfs_xdevicecharacteristics,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
};

static int afc_vfs_xopen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *out_flags)
{
    (void)vfs;
    afc_vfs_file *f = (afc_vfs_file *)file;
    memset(f, 0, sizeof(*f));
    int is_main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    int is_log = (flags & SQLITE_OPEN_WAL) != 0;
    if (!(is_main || is_log) || (is_main && (flags & SQLITE_OPEN_READWRITE)))
        return SQLITE_CANTOPEN;
    uint64_t id = 0;
    const char *path = NULL;
    if (!afc_vfs_parse_name(name, &id, &path))
        return SQLITE_CANTOPEN;
    const afc_vfs_io *io = NULL;
    void *ctx = NULL;
    if (!registry_acquire(id, &io, &ctx))
        return SQLITE_CANTOPEN;
    f->io = io;
    f->ctx = ctx;
    f->id = id;
    f->chunk_size = is_log ? LOG_CHUNK : MAIN_CHUNK;
    f->cache_budget = is_log ? LOG_BUDGET : MAIN_BUDGET;
    f->file_size = io->remote_size(ctx, path);
    if (f->file_size < 0 || f->file_size > INT64_MAX - f->chunk_size) {
        registry_release(id);
        return SQLITE_CANTOPEN;
    }
    if (io->open(ctx, path, &f->handle) != 0) {
        registry_release(id);
        return SQLITE_CANTOPEN;
    }
    f->chunk_count = (f->file_size + f->chunk_size - 1) / f->chunk_size;
    f->chunks = calloc((size_t)(f->chunk_count > 1 ? f->chunk_count : 1), sizeof(unsigned char *));
    if (!f->chunks) {
        io->close(ctx, f->handle);
        registry_release(id);
        return SQLITE_NOMEM;
    }
    f->base.pMethods = &afc_vfs_methods;
    if (out_flags)
        *out_flags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

static int afc_vfs_xdelete(sqlite3_vfs *vfs, const char *name, int sync_dir)
{
    (void)vfs;
    (void)name;
    (void)sync_dir;
    return SQLITE_READONLY;
}

static int afc_vfs_xaccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    (void)vfs;
    *out = 0;
    if (flags != SQLITE_ACCESS_EXISTS)
        return SQLITE_OK;
    uint64_t id = 0;
    const char *path = NULL;
    const afc_vfs_io *io = NULL;
    void *ctx = NULL;
    /* A missing or empty phone file does not exist: SQLite then opens no
     * log or journal for it. */
    if (afc_vfs_parse_name(name, &id, &path) && registry_peek(id, &io, &ctx))
        *out = io->remote_size(ctx, path) > 0;
    return SQLITE_OK;
}

static int afc_vfs_xfullpathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    (void)vfs;
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

static int afc_vfs_xrandomness(sqlite3_vfs *vfs, int size, char *out)
{
    (void)vfs;
    sqlite3_vfs *base = sqlite3_vfs_find(NULL);
    return base->xRandomness(base, size, out);
}

static int afc_vfs_xsleep(sqlite3_vfs *vfs, int microseconds)
{
    (void)vfs;
    sqlite3_vfs *base = sqlite3_vfs_find(NULL);
    return base->xSleep(base, microseconds);
}

static int afc_vfs_xcurrenttime(sqlite3_vfs *vfs, double *now)
{
    (void)vfs;
    sqlite3_vfs *base = sqlite3_vfs_find(NULL);
    return base->xCurrentTime(base, now);
}

static sqlite3_vfs afc_vfs = {
    1,
    sizeof(afc_vfs_file),
    1024,
    NULL,
    AFC_VFS_NAME,
    NULL,
    afc_vfs_xopen,
    afc_vfs_xdelete,
    afc_vfs_xaccess,
    afc_vfs_xfullpathname,
    NULL,
    NULL,
    NULL,
    NULL,
    afc_vfs_xrandomness,
    afc_vfs_xsleep,
    afc_vfs_xcurrenttime,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
};

static pthread_once_t register_once = PTHREAD_ONCE_INIT;
static int register_result = SQLITE_OK;

static void register_vfs(void)
{
    register_result = sqlite3_vfs_register(&afc_vfs, 0);
}

int afc_vfs_register(void)
{
    pthread_once(&register_once, register_vfs);
    return register_result;
}

int afc_vfs_open_io(const afc_vfs_io *io, void *ctx, const char *path, sqlite3 **db)
{
    int rc = afc_vfs_register();
    if (rc != SQLITE_OK)
        return rc;
    if (!path || path[0] != '/')
        return SQLITE_CANTOPEN;
    uint64_t id = registry_add(io, ctx);
    if (!id)
        return SQLITE_NOMEM;
    char *name = sqlite3_mprintf("/afc-%llx%s", (unsigned long long)id, path);
    if (!name) {
        registry_release(id);
        return SQLITE_NOMEM;
    }
    rc = sqlite3_open_v2(name, db, SQLITE_OPEN_READONLY, AFC_VFS_NAME);
    sqlite3_free(name);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", NULL, NULL, NULL);
    /* From here the open files hold the id. */
    registry_release(id);
    return rc;
}

int afc_vfs_open(afc_client_t afc, const char *path, sqlite3 **db)
{
    if (!afc)
        return SQLITE_CANTOPEN;
    return afc_vfs_open_io(&client_io, afc, path, db);
}
