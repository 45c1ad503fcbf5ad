// The VPC_* settings: how the PC substitute is wired. Each module reads the
// variables it owns at start-up through these helpers; a value that does not
// parse ends the process with status 2 before the programs' code runs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The raw value of a variable, or nullopt when unset (an empty value counts
// as unset). A value with spaces around it is a setting error.
std::optional<std::string> SettingText(const char* name);

// One of the listed words; `fallback` when unset.
std::string SettingChoice(const char* name, std::initializer_list<const char*> choices,
                          const char* fallback);

// A whole number in [low, high]; `fallback` when unset.
int64_t SettingNumber(const char* name, int64_t low, int64_t high, int64_t fallback);

// "NAME: WHAT" on standard error, then exit status 2.
[[noreturn]] void SettingError(std::string_view name, std::string_view what_it_takes);

// VPC_TRACE: one line per event to the trace file, when set. TraceOn is
// asked at every port access, so it is an inline read of a flag that only
// TraceStartup writes.
inline bool trace_on = false;  // set by TraceStartup
inline bool TraceOn() { return trace_on; }
// Each line begins with the PC time in seconds ("12.345678 out 03F8h,
// 41h"), so that what a program sends can be timed in PC time even at
// instant speed; a line from a helper thread (a line's reader) has "-"
// there, the PC's clock being the program thread's.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceStartup();
// The clock module gives the trace its PC time.
void SetTraceClock(int64_t (*pc_micros)());
// Closes the trace at the end; a failed write is said on standard error.
void TraceEnd();

}  // namespace pc
