// Opening the host's side of each transport: the descriptors a HostLine
// runs on.
#pragma once

#include <string>

#include "pc/line/host_line.h"
#include "pc/line/line.h"

namespace pc {

// Waits for one caller. False (with a message) when the port cannot be
// listened on; true with in = -1 when nobody called in time.
bool Listen(const std::string& name, const LineSettings& settings, HostFds& fds, std::string& error);
bool Connect(const LineSettings& settings, HostFds& fds, std::string& error);
// Descriptors handed over by the BBS (fd:, stdio).
bool Inherit(int in, int out, HostFds& fds);
bool OpenPty(const std::string& name, const LineSettings& settings, HostFds& fds, bool& connected,
             std::string& error);
bool OpenTty(int index, const std::string& name, const LineSettings& settings, HostFds& fds, std::string& error);

}  // namespace pc
