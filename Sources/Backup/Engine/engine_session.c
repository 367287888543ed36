// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The phone sessions a run shares and its notifications: the lockdown
 * session that the sync notifications and Info.plist share, posting one
 * notification, and the client that observes the phone, which the run lets
 * go without waiting for the library's thread.
 */
#include "engine_internal.h"

#include <libimobiledevice/notification_proxy.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* ---- The shared lockdown session ---- */

lockdownd_error_t engine_lockdown_handshake(
    idevice_t device, lockdownd_client_t *client, struct backup_engine_times *times)
{
    double started = engine_seconds_now();
    lockdownd_error_t error = lockdownd_client_new_with_handshake(device, client, ENGINE_LABEL);
    if (times) {
        times->sessions += engine_seconds_now() - started;
        times->sessions_opened += error == LOCKDOWN_E_SUCCESS ? 1 : 0;
    }
    return error;
}

lockdownd_client_t engine_lockdown_open(struct engine_lockdown *shared)
{
    if (!shared->client && shared->device
        && engine_lockdown_handshake(shared->device, &shared->client, shared->times) != LOCKDOWN_E_SUCCESS)
        shared->client = NULL;
    return shared->client;
}

void engine_lockdown_close(struct engine_lockdown *shared)
{
    if (shared->client)
        lockdownd_client_free(shared->client);
    shared->client = NULL;
}

/* What a held session answers once the phone has dropped it (the sync lock
 * may keep it idle for up to 10 s): a fresh session is worth one try then.
 * A refusal of the request itself is the phone's answer and stays. */
static int session_dropped(lockdownd_error_t error)
{
    switch (error) {
    case LOCKDOWN_E_SSL_ERROR:
    case LOCKDOWN_E_RECEIVE_TIMEOUT:
    case LOCKDOWN_E_MUX_ERROR:
    case LOCKDOWN_E_NO_RUNNING_SESSION:
    case LOCKDOWN_E_SESSION_INACTIVE:
    case LOCKDOWN_E_INVALID_SESSION_ID:
    case LOCKDOWN_E_PLIST_ERROR:
        return 1;
    default:
        return 0;
    }
}

lockdownd_error_t engine_lockdown_start_service(
    struct engine_lockdown *shared, const char *name, lockdownd_service_descriptor_t *service)
{
    *service = NULL;
    int held = shared->client != NULL;
    if (!engine_lockdown_open(shared))
        return LOCKDOWN_E_MUX_ERROR;
    lockdownd_error_t error = lockdownd_start_service(shared->client, name, service);
    if (error != LOCKDOWN_E_SUCCESS && held && session_dropped(error)) {
        if (*service)
            lockdownd_service_descriptor_free(*service);
        *service = NULL;
        engine_lockdown_close(shared);
        if (!engine_lockdown_open(shared))
            return error;
        error = lockdownd_start_service(shared->client, name, service);
    }
    return error;
}

lockdownd_error_t engine_lockdown_get_value(
    struct engine_lockdown *shared, const char *domain, const char *key, plist_t *value)
{
    *value = NULL;
    int held = shared->client != NULL;
    if (!engine_lockdown_open(shared))
        return LOCKDOWN_E_MUX_ERROR;
    lockdownd_error_t error = lockdownd_get_value(shared->client, domain, key, value);
    if (error != LOCKDOWN_E_SUCCESS && held && session_dropped(error)) {
        engine_lockdown_close(shared);
        if (!engine_lockdown_open(shared))
            return error;
        error = lockdownd_get_value(shared->client, domain, key, value);
    }
    return error;
}

/* ---- Posting ---- */

void engine_post_notification(struct engine_state *state, struct engine_lockdown *shared, const char *name)
{
    lockdownd_service_descriptor_t service = NULL;
    lockdownd_error_t error = engine_lockdown_start_service(shared, NP_SERVICE_NAME, &service);
    if (!shared->client)
        return;
    if (error == LOCKDOWN_E_SUCCESS && service && service->port) {
        /* A post shuts its client's connection down: one client per post. */
        np_client_t np = NULL;
        if (np_client_new(shared->device, service, &np) == NP_E_SUCCESS) {
            np_post_notification(np, name);
            np_client_free(np);
        }
    } else {
        engine_print(state, "ERROR: Could not start service %s: %s\n", NP_SERVICE_NAME, lockdownd_strerror(error));
    }
    if (service)
        lockdownd_service_descriptor_free(service);
}

/* ---- Observing ---- */

/* The handler runs on the library's notification thread, which outlives the
 * run: once disarmed under the lock it touches nothing of any run. */
struct engine_observer
{
    pthread_mutex_t lock;
    int armed;
    struct engine_state *state; /* the run's, while armed */
    np_client_t np;
    idevice_t device; /* the run's, freed after the client */
};

void (*engine_before_observer_free)(void);

static void handle_notification(struct engine_state *state, const char *notification)
{
    if (strcmp(notification, "com.apple.itunes-client.syncCancelRequest") == 0) {
        engine_info(state, "User has cancelled the backup process on the device.\n");
        engine_phone_cancelled(state);
    } else if (strcmp(notification, "com.apple.mobile.backup.domain_changed") == 0) {
        /* nothing to do */
    } else if (strcmp(notification, "com.apple.LocalAuthentication.ui.presented") == 0) {
        engine_set_passcode_shown(state, 1);
    } else if (strcmp(notification, "com.apple.LocalAuthentication.ui.dismissed") == 0) {
        engine_set_passcode_shown(state, 0);
    } else {
        engine_info(state, "Unhandled notification '%s' (TODO: implement)\n", notification);
    }
}

static void notified(const char *notification, void *user_data)
{
    struct engine_observer *observer = user_data;
    if (!notification || notification[0] == '\0')
        return;
    pthread_mutex_lock(&observer->lock);
    if (observer->armed)
        handle_notification(observer->state, notification);
    pthread_mutex_unlock(&observer->lock);
}

struct engine_observer *engine_observe(
    struct engine_state *state, idevice_t device, lockdownd_service_descriptor_t service)
{
    static const char *observed[] = {
        "com.apple.itunes-client.syncCancelRequest",
        "com.apple.itunes-client.syncSuspendRequest",
        "com.apple.itunes-client.syncResumeRequest",
        "com.apple.mobile.backup.domain_changed",
        "com.apple.LocalAuthentication.ui.presented",
        "com.apple.LocalAuthentication.ui.dismissed",
        NULL,
    };
    struct engine_observer *observer = calloc(1, sizeof *observer);
    if (!observer)
        return NULL;
    if (np_client_new(device, service, &observer->np) != NP_E_SUCCESS || !observer->np) {
        free(observer);
        return NULL;
    }
    pthread_mutex_init(&observer->lock, NULL);
    observer->state = state;
    observer->armed = 1;
    np_set_notify_callback(observer->np, notified, observer);
    np_observe_notifications(observer->np, observed);
    return observer;
}

/* Observers handed to a worker and not yet freed. */
static pthread_mutex_t released_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released_changed = PTHREAD_COND_INITIALIZER;
static int released_pending;
static pthread_once_t exit_wait_registered = PTHREAD_ONCE_INIT;

/* The library joins its notification thread here, which sleeps a second
 * after every half-second look at the phone; the device goes after the
 * client, as it came before it. */
static void free_observer(struct engine_observer *observer)
{
    np_client_free(observer->np);
    if (observer->device)
        idevice_free(observer->device);
    pthread_mutex_destroy(&observer->lock);
    free(observer);
}

static void release_done(void)
{
    pthread_mutex_lock(&released_lock);
    released_pending--;
    pthread_cond_broadcast(&released_changed);
    pthread_mutex_unlock(&released_lock);
}

static void *release_worker(void *argument)
{
    if (engine_before_observer_free)
        engine_before_observer_free();
    free_observer(argument);
    release_done();
    return NULL;
}

void engine_wait_for_released_observers(void)
{
    pthread_mutex_lock(&released_lock);
    while (released_pending > 0)
        pthread_cond_wait(&released_changed, &released_lock);
    pthread_mutex_unlock(&released_lock);
}

/* A process that ends lets no worker run on into the libraries' teardown. */
static void register_exit_wait(void)
{
    atexit(engine_wait_for_released_observers);
}

void engine_release_observer(struct engine_observer *observer, idevice_t device)
{
    if (!observer) {
        if (device)
            idevice_free(device);
        return;
    }
    pthread_mutex_lock(&observer->lock);
    observer->armed = 0;
    observer->state = NULL;
    pthread_mutex_unlock(&observer->lock);
    observer->device = device;

    pthread_once(&exit_wait_registered, register_exit_wait);
    pthread_mutex_lock(&released_lock);
    released_pending++;
    pthread_mutex_unlock(&released_lock);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t worker;
    int started = pthread_create(&worker, &attributes, release_worker, observer) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        free_observer(observer);
        release_done();
    }
}

/* Whether the phone still answers usbmuxd (or the network) under its UDID. */
struct phone_lookup
{
    const char *udid;
    int network;
};

static int phone_still_there(void *context)
{
    const struct phone_lookup *lookup = context;
    idevice_t probe = NULL;
    if (idevice_new_with_options(&probe, lookup->udid, lookup->network ? IDEVICE_LOOKUP_NETWORK : IDEVICE_LOOKUP_USBMUX)
        != IDEVICE_E_SUCCESS)
        return 0;
    idevice_free(probe);
    return 1;
}

int engine_await_passcode_entry(struct engine_state *state, const char *udid, int network)
{
    struct phone_lookup lookup = { udid, network };
    return engine_await_passcode_dismissal(state, phone_still_there, &lookup);
}
