// Process-wide memory policy for the command line.
#pragma once

namespace phonarium {

// The whole-file sample buffers keep their pages from one to the next during a batch by
// themselves (ConversionBatch). The other large allocations of a conversion (the readers' and
// writers' pieces, per-chunk tables) are the C library's: by default it maps each afresh and
// returns it when freed, so every one pays for the kernel clearing new pages. Keeping large
// blocks on the heap and retaining freed memory lets the next allocation reuse them.
//
// Only for phonarium-cli: it converts the files it was given and exits, so memory retained
// after the last job is returned with the process. The long-lived window application must not
// call it: it would keep the peak of its largest conversion for the rest of the session.
void RetainFreedMemoryForConversions();

}  // namespace phonarium
