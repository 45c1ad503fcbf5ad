// Lines to the caller: what VPC_COMn wires a serial port to. One line serves
// both the UART model at COMn's address and FOSSIL port n - 1.
//
// A line is a byte pipe with the signals of a serial cable. A reader thread
// per line fills a bounded input buffer and wakes the program's waits
// (NotifyEvent); the program's thread queues output, which the same thread
// hands to the host in batches. Carrier is up while the call is: end of file,
// a reset or a hang-up drops it, and it never comes back on that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum class Transport { kTelnetListen, kTcpListen, kTelnet, kTcp, kFd, kStdio, kPty, kTty };
enum class UartModel { k8250B, k16450, k16550, k16550A };
// What the caller's terminal speaks: CP437 as the program does, or UTF-8;
// kAuto asks the caller's terminal before the program's first byte.
enum class Charset { kCp437, kUtf8, kAuto };

// One VPC_COMn value, parsed.
struct LineSettings {
  Transport transport = Transport::kStdio;
  std::string host;       // listen or connect address
  uint16_t port = 0;      // TCP port; 0 for a listener means any free port
  int fd = -1;            // fd:N
  std::string device;     // tty:DEVICE
  bool telnet = false;    // speak telnet (implied by telnet-listen and telnet:)
  bool offer = false;     // on fd: and stdio, open the telnet session as a listener does
  UartModel uart = UartModel::k16550A;
  int wait_s = 60;
  bool pace = false;
  bool hangup_on_dtr = true;
  Charset charset = Charset::kCp437;
  bool proxy = false;     // a PROXY header comes first: the connection is a balancer's
};

// Parses "TRANSPORT[,OPTION]..." ("none" is handled by the caller). On
// failure returns nothing and says why in `error`.
std::optional<LineSettings> ParseLineSettings(std::string_view text, std::string* error);

// Speed and frame, as a UART's divisor and line control or FOSSIL function
// 00h set them. Parity: 'N', 'O', 'E', 'M', 'S'.
struct LineFormat {
  uint32_t baud = 38400;
  uint8_t data_bits = 8;
  char parity = 'N';
  uint8_t stop_bits = 1;
};

// Modem status bits in the UART's MSR layout.
inline constexpr uint8_t kLineCts = 0x10;
inline constexpr uint8_t kLineDsr = 0x20;
inline constexpr uint8_t kLineRi = 0x40;
inline constexpr uint8_t kLineDcd = 0x80;

// Line status that comes with a received byte, in the UART's LSR layout.
inline constexpr uint8_t kLineParityError = 0x04;
inline constexpr uint8_t kLineFramingError = 0x08;
inline constexpr uint8_t kLineBreak = 0x10;  // with a NUL byte, as a UART receives it

class Line {
 public:
  virtual ~Line() = default;

  virtual const LineSettings& Settings() const = 0;
  // "VPC_COMn", for messages.
  virtual const std::string& Name() const = 0;

  // Input. Available is a cheap hint (no lock) for polling at every contact;
  // Read takes up to `max` bytes.
  virtual size_t Available() const = 0;
  virtual size_t Read(uint8_t* out, size_t max) = 0;
  // A received byte may carry line status (a break, a parity or framing
  // error: kLine* bits). Read stops in front of such a byte; TakeStatus
  // then gives its status, once, and the next Read begins with the byte.
  // A reader that never asks reads on over it.
  virtual uint8_t TakeStatus() { return 0; }
  // Stops (or resumes) reading from the host: the caller's side then holds
  // what it sends, as a modem does when RTS drops.
  virtual void SetInputStopped(bool stopped) = 0;

  // Output. Write queues as much as there is room for and returns how much
  // it took; with carrier gone the bytes go nowhere and all are taken.
  virtual size_t Write(const uint8_t* data, size_t n) = 0;
  // Room for at least this many of the program's bytes when they stay one
  // byte on the wire; while it is not 0, Write takes at least one byte,
  // whatever it is (a byte may grow on the way: UTF-8, telnet's 255).
  virtual size_t OutputRoom() const = 0;
  // Bytes queued and not yet handed to the host (cheap, no lock).
  virtual size_t OutputQueued() const = 0;
  // Blocks in real time until at most `queued` bytes wait, the carrier is
  // gone or `timeout_ms` passed; true when the queue got there.
  virtual bool WaitOutput(size_t queued, int64_t timeout_ms) = 0;
  // Takes back the program's bytes that are still queued, as a UART's
  // transmit FIFO is cleared: what the host has taken already goes on, and
  // so do the telnet protocol's own commands.
  virtual void DiscardOutput() = 0;

  virtual bool Carrier() const = 0;
  // A program has opened the port that this line serves (a FOSSIL driver
  // call, a touch of the UART): from then on it watches the carrier itself.
  // A call that ends on a line no program opened is a break, so a program
  // that went on without its port (a call made local) does not hold the
  // node for a caller who has gone.
  virtual void MarkOpened() = 0;
  // DTR and RTS. With hangup-on-dtr, DTR dropping during a call ends it.
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // DCD, CTS, DSR and RI as kLine* bits.
  virtual uint8_t ModemStatus() const = 0;
  // RTS/CTS flow control by the device itself: on a real serial line the
  // host's driver then holds its output while CTS is low and drops RTS
  // when its input is full. Other lines carry no such signals.
  virtual void SetHardwareFlow(bool on) = 0;
  virtual void SetFormat(const LineFormat& format) = 0;
  virtual LineFormat Format() const = 0;
  virtual void SendBreak() = 0;
  virtual void HangUp() = 0;
};

// Notes which of descriptors 0, 1 and 2 the program was started without and
// puts /dev/null in their place, so that no later open takes their numbers
// (a line's copy of standard input would become standard output and write
// into its own input). First of all at start-up; a stdio line then refuses
// the missing ones.
void StandardDescriptorsStartup();

// The line wired to COMn (n = 1 to 8), or null.
Line* LineForCom(int n);

// What is wrong with COMn when it has no line: "COMn has no line: set
// VPC_COMn", or that the setting's line could not be brought up.
std::string NoLineText(int n);

// A program reached for COMn (opened it through the FOSSIL driver, or
// touched its UART's address) and COMn has no line: NoLineText on standard
// error, once a port per run, after the screen when one is shown there. The
// program's own word ("Failed to open port") does not say what to set.
void SayNoLine(int n);

// Reads VPC_COM1 ... VPC_COM8 and brings up their lines: a listener waits
// here for its caller. A value that does not parse is a setting error (exit
// status 2); a line that cannot be brought up is one message on standard
// error, and its port has no line. Lines close at program end.
void LineStartup();

// Closes every line now (program end; tests).
void CloseLines();

}  // namespace pc
