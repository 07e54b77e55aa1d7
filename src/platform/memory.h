// The process's heap.
#pragma once

namespace platform {

// Hands freed heap memory back to the system, so that one large request does not keep
// the process big after it (the allocator keeps freed memory for reuse otherwise).
void give_back_memory();

}  // namespace platform
