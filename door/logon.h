// The logon door's own sequence: the node's configuration read a second
// time, then the connection show on the dual console, the ANSI logon
// screen with the call's values blinked into it, and the prompt.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kit/records.h"
#include "pc/rt/str.h"

namespace door {

extern kit::BbsConfig LogonConfig;
extern pc::Str255 NodeText;
extern pc::Str255 SpeedText;

// Last to first: blue, light blue, then white, which stays.
inline constexpr std::array<uint8_t, 3> BlinkColors = {15, 9, 1};
inline constexpr std::string_view LogonScreenName = "Logon.Ans";

// The door's main flow, after the module start-ups.
void RunLogonDoor();

void LoadDoorConfig();
void PlayLogon();
void ShowAnsiFile(const pc::Str255& name);
void BlinkAt(const pc::Str255& text, uint8_t column, uint8_t row);
void FixSpeedText();
// `why`: the host's reason, said on standard error after the screen.
[[noreturn]] void FileNotFound(const pc::Str255& name, std::string_view why = {});

void LogonStartup();

}  // namespace door
