// The pictures the viewer steps through: those of the shown picture's
// folder, or the files named on the command line. No windows here.
#ifndef BROWSE_H
#define BROWSE_H

#include <string>
#include <vector>

// Name order as people sort numbered pictures: letters without regard to
// case, a run of digits by its value ("A2" before "A10"). <0, 0 or >0.
int naturalCompare(const char *a, const char *b);

// The pictures of a folder, full paths in natural order of their names:
// regular files whose content is a type the program reads, each split
// picture once (by its first half) when joining is on.
std::vector<std::string> browseScan(const char *dir);

// Steps through the list.
enum BrowseStep { BROWSE_NEXT, BROWSE_PREV, BROWSE_FIRST, BROWSE_LAST };

// The list becomes these files (the command line's), in this order;
// those whose content the program does not read are left out.
void browseSetFiles(const std::vector<std::string> &paths);
// path is the picture about to be shown. A path in the given list keeps
// it; any other makes its folder the list.
void browseSetCurrent(const char *path);
// Forgets the list and the current picture.
void browseReset(void);
// The current picture's place (from 1) and the length of the list; 0 when
// there is no list or the picture is not in it. A folder whose time of
// change moved since its scan is scanned again first.
int browsePosition(int *index, int *count);
// The picture a step leads to, made current; "" at either end of the list
// or without one.
std::string browseStep(BrowseStep step);
// How many folder scans have run (for the tests).
unsigned long browseScans(void);

// The recent files: the pictures opened last, the newest first.
#define RECENT_MAX 8
extern std::vector<std::string> RecentFiles;
// path goes to the front, once; the oldest beyond RECENT_MAX is dropped.
void recentAdd(const char *path);
void recentRemove(const char *path);

#endif
