#pragma once
// Work that runs beside the window for minutes (the comparison of all pages)
// yields the processor to the window: its threads run at a lower priority,
// and so do the helper processes they start.

namespace ornivo::platform {

// Lowers the calling thread's scheduling priority for the rest of its life
// (on Linux, a nice value of 10 for this thread alone). Call it only on a
// thread of one's own: it cannot be raised again without privileges. Does
// nothing where the system refuses.
void lower_this_thread_priority();

}  // namespace ornivo::platform
