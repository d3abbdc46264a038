#pragma once
// How the processes that run the engine treat freed memory. The detector
// allocates and frees buffers of tens of megabytes over and over; handing each
// back to the system and faulting it in again costs about a third of its time.

namespace ornivo::platform {

// Once, at process start, before other threads exist: freed memory stays
// mapped for reuse instead of going back to the system on every free.
void keep_freed_memory_for_reuse();

// After a call, in a long-lived process: gives the freed memory back, so an
// idle window does not hold an alignment's gigabyte. Safe while other calls run.
void return_freed_memory();

}  // namespace ornivo::platform
