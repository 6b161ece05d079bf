// Process-wide memory policy for conversions.
#pragma once

namespace phonarium {

// A conversion holds a few whole-file sample buffers one after another. By default the C
// library maps each large buffer afresh and returns it to the system when freed, so every
// step pays for the kernel clearing hundreds of megabytes of new pages. Keeping large blocks
// on the heap and retaining freed memory lets the next buffer reuse the pages of the last one.
void RetainFreedMemoryForConversions();

}  // namespace phonarium
