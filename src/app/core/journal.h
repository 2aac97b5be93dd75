// The journal of a run: with ZNR_LOG=FILE, one line per event is appended to
// FILE. A line is the local time in ISO 8601 form with its offset from UTC
// ("2026-12-20T09:15:03+01:00"), the event's name and its fields, separated
// by tabs and ended by a line feed. Each line is written and synced before
// the call returns, so it has reached the disk before the step after it.
//
// Events, with their fields after the name:
//   start    masks (blank-separated), database, drive, "fresh" /
//            "restart at first volume" / "restart after LABEL"
//   mount    label asked, what the drive holds ("holds LABEL", "no label",
//            "cannot be read: REASON"), "accepted" / "refused"
//   delete   label, file name, "OK" / "ERROR", the reason of an ERROR
//   catalog  label, command line, "exit N" / "ended by signal N" /
//            "ended by Ctrl-C, exit N" / "ended by a critical error, exit N" /
//            "stayed resident, exit N" / "abnormal end: CAUSE" /
//            "stopped after N s (ZNR_DOS_TIMEOUT)" / "not started: REASON",
//            and for a DOS catalog program the file that holds the text it
//            left on the screen ("screen FILE", beside the journal)
//   warning  text
//   end      "completed" / "interrupted" / "error" / "nothing chosen" /
//            "help", the error text or how the run was interrupted, and the
//            counts "deleted N", "errors N", "diskettes N",
//            "catalog failures N"
//
// Fields are DOS text, written by the one field codec of ZNR's line files
// (platform/terminal/field_text.h): control characters and tabs come out as
// \xNN, a backslash stays a backslash (\x5C before an "x"), code page 437
// is written as UTF-8; every field reads back as the bytes it was.
//
// A line is appended whole or not at all: a write that fails part-way is cut
// back, and a file that does not end in a line feed (an earlier run killed
// mid-line) gets one before the first line of this run.
//
// The journal is a regular file: a FIFO, a device or a directory is refused
// without waiting on it. A journal that cannot be opened or written is
// reported once outside the screen; the events after that are dropped and
// the run goes on.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace znr {

struct Journal {
  int fd = -1;           // open for appending; -1: no journal
  std::string path;      // host path
  bool failed = false;   // a failure was reported; nothing more is written
  long utcOffset = 0;    // seconds east of UTC at the last event (for the signal path)
};

// Opens the host file for appending, creating it when needed. An empty path
// means no journal. False (reported) when it cannot be opened.
bool OpenJournal(Journal& journal, const std::string& path);
// Appends one event: the time, then the fields, tab-separated.
void AppendJournalEvent(Journal& journal, std::initializer_list<std::string_view> fields);
void CloseJournal(Journal& journal);
bool JournalOpen(const Journal& journal);

// The journal line of an event at a moment, without its line feed (the
// offset in seconds east of UTC). For the tests of the format.
std::string JournalLine(std::time_t when, long utcOffset, std::initializer_list<std::string_view> fields);
// A DOS text as one journal field.
std::string JournalField(std::string_view text);

// The journal of this run, opened at start-up from ZNR_LOG.
Journal& RunJournal();
// AppendJournalEvent on the run's journal.
void LogEvent(std::initializer_list<std::string_view> fields);
// Keeps a text beside the run's journal, in a new file named after the
// journal, the moment and `what` ("JOURNAL.20261220-091503-1.what.txt"),
// DOS text written as UTF-8. The file's path, or empty when there is no
// journal or the file cannot be written.
std::string KeepBesideJournal(std::string_view what, std::string_view dosText);
// Appends an already formatted event line with the current time; uses only
// calls that are safe in a signal handler. The text must be ASCII without
// line feeds.
void LogEventFromSignal(const char* text);

}  // namespace znr
