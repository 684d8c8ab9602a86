// The ids of the program's messages in its string table.
#ifndef MESID_H
#define MESID_H

#define MES_OVERWRITE 1         // a file of the name exists: overwrite it?
#define MES_SAVE_FAILED 2
#define MES_LOAD_FAILED 3
#define MES_CONVERT_ERROR 4
#define MES_NOT_PIC 5
#define MES_UNSUPPORTED 6       // data of a format not supported
#define MES_NO_MEMORY 7
#define MES_LARGE_SIZE 9        // a size that may burden the system: go ahead?
#define MES_ZERO_SIZE 10
#define MES_FREE_FAILED 11
#define MES_DRIVE_NOT_READY 12
#define MES_PAST_END 13         // the data ran past the end of the file
#define MES_OPEN_FAILED 14
#define MES_START_FAILED 15
#define MES_CAPTURE_FAILED 16
#define MES_REDUCE_FAILED 17
#define MES_DLL_FAILED 18
#define MES_BAD_DATA 19         // something is wrong with the data, work goes on
#define MES_TITLE 401           // the program's name
#define MES_VERSION 402

#endif
