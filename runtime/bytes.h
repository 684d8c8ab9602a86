// Multi-byte fields of picture files, read from a byte pointer whatever
// the host's order.
#ifndef BYTES_H
#define BYTES_H

#include <stdint.h>

static inline uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static inline uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }
static inline uint32_t be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
static inline uint32_t be32(const unsigned char *p) { return be16(p) << 16 | be16(p + 2); }

#endif
