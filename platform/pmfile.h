// Directory search, current directories and drives. There are no drive
// letters here: a "drive" is a mounted file system, named by its mount
// point; a hidden file is a name that begins with ".".
#ifndef PMFILE_H
#define PMFILE_H

#include "pmbase.h"

typedef ULONG HDIR;
#define HDIR_CREATE ((HDIR)-1)
#define FIL_STANDARD 1

// Attribute bits of a search and of a found entry.
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020
// The entry must have the attribute, not only may.
#define MUST_HAVE_READONLY (FILE_READONLY << 8)
#define MUST_HAVE_HIDDEN (FILE_HIDDEN << 8)
#define MUST_HAVE_SYSTEM (FILE_SYSTEM << 8)
#define MUST_HAVE_DIRECTORY (FILE_DIRECTORY << 8)
#define MUST_HAVE_ARCHIVED (FILE_ARCHIVED << 8)

#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_NO_MORE_FILES 18
#define ERROR_NOT_READY 21
#define ERROR_BUFFER_OVERFLOW 111

typedef struct _FILEFINDBUF3 {
  ULONG oNextEntryOffset;  // always 0: one entry a call
  ULONG attrFile;
  int64_t cbFile;
  char achName[CCHMAXPATH];
} FILEFINDBUF3;

// search is a directory and a pattern ("/pics/*.PIC"): '*' and '?' match
// without regard to case, and "*.*" matches names without a dot as well.
// Entries that may be listed: plain files, plus hidden ones when
// FILE_HIDDEN is in attr, plus directories when FILE_DIRECTORY is; a
// MUST_HAVE_ bit keeps only entries with that attribute. "." and ".." are
// directories that are never hidden.
PMAPI APIRET DosFindFirst(PCSZ search, HDIR *phdir, ULONG attr, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound,
                          ULONG level);
PMAPI APIRET DosFindNext(HDIR hdir, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound);
PMAPI APIRET DosFindClose(HDIR hdir);
// True when name matches pattern as DosFindFirst matches.
PMAPI BOOL pmMatchPattern(PCSZ pattern, PCSZ name);

// Hard-error pop-ups do not exist here; kept so callers read as they do.
#define FERR_DISABLEHARDERR 0x0000
#define FERR_ENABLEHARDERR 0x0001
#define FERR_DISABLEEXCEPTION 0x0000
#define FERR_ENABLEEXCEPTION 0x0002
PMAPI APIRET DosError(ULONG flags);

PMAPI APIRET DosSetCurrentDir(PCSZ dir);
// The process's current directory, absolute, without a trailing '/'
// except for the root.
PMAPI APIRET pmQueryCurrentDir(char *buf, ULONG cb);

// ---- drives -------------------------------------------------------------------
#define PM_MAXDRIVES 32
typedef struct _PMDRIVE {
  char mount[CCHMAXPATH];   // mount point, absolute
  char device[CCHMAXPATH];  // what is mounted there, as the mount table says
  char label[40];           // volume label, "" when none is known
  BOOL removable;
} PMDRIVE;
// The real file systems mounted now, "/" first, then by mount point; at
// most max entries. Returns the count.
PMAPI ULONG pmQueryDrives(PMDRIVE *drives, ULONG max);
// The drive whose mount point holds path (the longest that does), or -1.
PMAPI LONG pmDriveOfPath(const PMDRIVE *drives, ULONG count, PCSZ path);
// The current directory on a drive: the process's current directory when it
// lies on that drive, else the drive's mount point. ERROR_NOT_READY when the
// mount point cannot be read.
PMAPI APIRET pmQueryDriveDir(PCSZ mount, char *buf, ULONG cb);
// Tests point the drive queries at a mount table and a directory of label
// links of their own; null restores the system's.
PMAPI void pmSetDriveSources(PCSZ mountsFile, PCSZ labelDir, PCSZ sysBlockDir);

#endif
