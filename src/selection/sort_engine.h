// The external sort engine for fixed-size records.
//
// The caller hands the records over one by one from its input procedure
// (PutRecord), and takes them back in order from its output procedure
// (GetRecord). Records that do not fit into one run in memory are sorted run
// by run, spilled to work files (expanded memory or disk) and merged five at
// a time. Only one sort can be under way at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace znr {

// Result codes of SortRecords.
constexpr uint8_t SortOk = 0;
constexpr uint8_t SortNoMemory = 1;     // heap too small for the plan, or a block of it not to be had
constexpr uint8_t SortFileError = 2;    // a disk work file could not be created, read, written or closed
constexpr uint8_t SortNoDiskSpace = 3;  // the work drive has less free space than the estimate
constexpr uint8_t SortEmsError = 4;     // the EMS driver refused to allocate, map or release pages

// Settings, read at each call of SortRecords.
extern bool SortUseEms;        // work files may be placed in expanded memory
extern int32_t SortHeapLimit;  // the most heap bytes the memory plan counts on

using SortProc = void (*)();
// True when record a must come strictly before record b.
using SortBefore = bool (*)(const void* a, const void* b);

// count is an upper bound on the records the input procedure hands over;
// workDirectory is where disk work files go ("" = the current directory).
uint8_t SortRecords(int32_t count, uint16_t recordSize, std::string_view workDirectory, SortProc input,
                    SortBefore before, SortProc output);
// From the input procedure only: copies recordSize bytes into the engine.
// False when refused (an earlier failure, or count records already taken).
bool PutRecord(const void* record);
// From the output procedure only: the next record in order. False at the
// end of the records or after a failure (the result code tells which).
bool GetRecord(void* record);

// Start-up setting: puts the engine's exit handler into the exit chain; it
// gives back the expanded memory of a sort that never returned.
void InitSortEngine();

}  // namespace znr
