/*
 * Hands freed heap memory back to the system through glibc's malloc_trim.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void give_back_memory() { malloc_trim(0); }

}  // namespace platform
