/*
 * Names the calling thread, cutting the name to the 15 bytes Linux allows before the NUL.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace corvyn::platform {

void set_current_thread_name(std::string_view name) {
    std::string text(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), text.c_str());
}

}  // namespace corvyn::platform
