#ifndef PROCESSLIMITS_H
#define PROCESSLIMITS_H

// Resource limits for a test or the child it starts (POSIX only).

#include <sys/resource.h>

namespace ProcessLimits {

using Resource = decltype(RLIMIT_FSIZE);

// Lowers a limit of this process. Only system calls, so a child may call it
// between fork and exec.
inline bool lower(Resource resource, rlim_t value)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_cur = value;
    return setrlimit(resource, &limit) == 0;
}

} // namespace ProcessLimits

#endif // PROCESSLIMITS_H
