// What the converter sweep and the allocation trap it preloads agree on.
#ifndef SWEEP_BOUNDS_H
#define SWEEP_BOUNDS_H

// Exit status of a run that could not get memory within the address-space
// bound; the converter itself only ends with 0, 1 or 2.
#define SWEEP_OUT_OF_MEMORY_STATUS 99

// Exit status of a run the sanitizers stopped: a report, or an allocation
// over the bound (they do not allow an address-space limit).
#define SWEEP_SANITIZER_STATUS 98

#endif
