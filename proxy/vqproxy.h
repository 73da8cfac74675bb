/* Control functions of the streaming proxy.
 *
 * Every function takes and gives UTF-8 C strings. The two getters store a newly
 * allocated, NUL-terminated copy in *out (allocated with new[]); the caller owns
 * it and releases it with delete[]. All of them are meant to be called from one
 * thread (the app's main thread), never concurrently with each other. */
#ifndef VQPROXY_H
#define VQPROXY_H

#ifdef __cplusplus
extern "C" {
#endif

void startProxy(void);
void stopProxy(void);
void prepareProxy(const char* link);
void stopPrepare(const char* name);
void removePrepare(const char* name);
void setIgnoreQuerys(const char* json);
void getIgnoreQuerys(char** out);
void getPrepareState(char** out);

#ifdef __cplusplus
}
#endif

#endif
