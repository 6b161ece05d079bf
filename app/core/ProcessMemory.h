// Process-wide memory policy for the command line.
#pragma once

namespace phonarium {

// A conversion holds a few whole-file sample buffers one after another. By default the C
// library maps each large buffer afresh and returns it to the system when freed, so every
// step pays for the kernel clearing hundreds of megabytes of new pages. Keeping large blocks
// on the heap and retaining freed memory lets the next buffer reuse the pages of the last one.
//
// Only for phonarium-cli: it converts the files it was given and exits, so memory retained
// after the last job is returned with the process. The long-lived window application must not
// call it: it would keep the peak of its largest conversion for the rest of the session.
void RetainFreedMemoryForConversions();

}  // namespace phonarium
