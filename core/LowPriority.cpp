/*
 * Gives the calling thread alone a nice value of 10 on Linux; elsewhere does nothing.
 */
#include "core/LowPriority.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

void lowerThisThread()
{
#if defined(__linux__)
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
#endif
}
