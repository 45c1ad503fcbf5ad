#include "comm/fossil_layer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "comm/tests/pc_fixture.h"

namespace comm {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A driver on INT 14h with the behaviours that real drivers differ in.
struct FakeDriver {
  bool signature = true;     // 04h answers 1954h
  bool answers_info = true;  // 1Bh fills the block
  bool takes_line = true;    // 00h answers with the status
  bool takes_byte = true;    // 0Bh takes the byte
  bool receive_fails = false;
  uint8_t receive_ah = 0;  // status bits a driver leaves in AH with a byte
  uint8_t status_ah = 0x60;  // room, output empty
  uint8_t status_al = 0x88;  // carrier
  std::deque<uint8_t> received;
  uint16_t in_size = 2048, in_free = 2048, out_size = 1000, out_free = 1000;
  uint8_t speed_byte = 0xA3;  // 2400 8N1

  struct Call {
    uint8_t ah, al;
    uint16_t dx;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;
  uint16_t init_bx = 0xFFFF;  // BX of the last 04h
  uint16_t info_cx = 0;       // CX of the last 1Bh
  std::vector<uint8_t> block_before;  // the 1Bh buffer as the driver found it

  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const Call& c : calls) f.push_back(c.ah);
    return f;
  }
};
FakeDriver driver;

void Put16(std::span<uint8_t> block, int offset, uint16_t value) {
  block[offset] = static_cast<uint8_t>(value);
  block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void DriverEntry(pc::Registers& r) {
  driver.calls.push_back({r.ah, r.al, r.dx});
  switch (r.ah) {
    case 0x00:
      if (driver.takes_line) {
        r.ah = driver.status_ah;
        r.al = driver.status_al;
      }
      break;
    case 0x01:
      r.ah = driver.status_ah;
      r.al = driver.status_al;
      break;
    case 0x02:
      if (driver.receive_fails) {
        r.ah = 0x87;
      } else {
        r.ax = static_cast<uint16_t>(driver.received.front() | driver.receive_ah << 8);
        driver.received.pop_front();
      }
      break;
    case 0x03:
      r.ah = static_cast<uint8_t>(driver.status_ah | (driver.received.empty() ? 0 : 0x01));
      r.al = driver.status_al;
      break;
    case 0x04:
      driver.init_bx = r.bx;
      if (driver.signature) {
        r.ax = kFossilSignature;
        r.bx = 0x051B;
      }
      break;
    case 0x0B:
      r.ax = driver.takes_byte ? 1 : 0;
      break;
    case 0x0C:
      r.ax = driver.received.empty() ? 0xFFFF : driver.received.front();
      break;
    case 0x1B: {
      driver.info_cx = r.cx;
      auto block = pc::MemSpan(r.es, r.di, r.cx);
      driver.block_before.assign(block.begin(), block.end());
      if (!driver.answers_info) break;
      Put16(block, 0, 19);
      block[2] = 5;
      block[3] = 1;
      Put16(block, 4, 0);
      Put16(block, 6, 0);
      Put16(block, 8, driver.in_size);
      Put16(block, 10, driver.in_free);
      Put16(block, 12, driver.out_size);
      Put16(block, 14, driver.out_free);
      block[16] = 80;
      block[17] = 25;
      block[18] = driver.speed_byte;
      r.ax = 19;
      break;
    }
    default:
      break;
  }
}

class FossilTest : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    driver = FakeDriver{};
    pc::SetIntVec(0x14, DriverEntry);
    InstallFossilLayer();
  }
  void TearDown() override { CloseAllOpen(); }

  PortRec* OpenPort(uint8_t com_num = 1) {
    PortRec* port = nullptr;
    DeviceLayer.Open(port, com_num, 5000, 5000);
    EXPECT_EQ(CommStatus, 0);
    driver.calls.clear();
    return port;
  }
  static void CloseAllOpen() {
    for (PortRec*& p : PortRegistry)
      if (p != nullptr) p->CloseProc(p);
  }
};

TEST_F(FossilTest, OpenFillsTheRecordFromTheDriver) {
  driver.speed_byte = 0x23;  // code 1: 38400
  PortRec* port = nullptr;
  CommStatus = 77;
  DeviceLayer.Open(port, 2, 5000, 5000);
  ASSERT_EQ(CommStatus, 0);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(driver.calls.front(), (FakeDriver::Call{0x04, 0, 2}));
  EXPECT_EQ(driver.init_bx, 0);
  EXPECT_EQ(PortRegistry[9], port);
  EXPECT_EQ(port->Slot, 9);
  EXPECT_EQ(port->ComNum, 2);
  EXPECT_EQ(port->Options, 0xA077);
  EXPECT_EQ(port->InSize, 65535);
  EXPECT_EQ(port->OutSize, 65535);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(port->Baud, 38400);
  EXPECT_EQ(port->Parity, kParityNone);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_EQ(port->XonChar, 17);
  EXPECT_EQ(port->XoffChar, 19);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->OutBuffered);
  EXPECT_EQ(port->ErrorHook, &DoNothingHook);
  EXPECT_EQ(port->AbortCheck, &NeverAbort);
  EXPECT_EQ(port->CloseProc, FossilLayer.Close);
  // Fields the layer does not use start at 0 rather than as the heap left them.
  EXPECT_EQ(port->InTail, nullptr);
  EXPECT_EQ(port->OutTail, nullptr);
  EXPECT_EQ(port->RxOverflows, 0);

  PortRec* second = nullptr;
  DeviceLayer.Open(second, 3, 10, 10);
  EXPECT_EQ(second->Slot, 10);
}

TEST_F(FossilTest, OpenWithoutADriverAllocatesNothing) {
  const struct {
    const char* what;
    pc::InterruptHandler vector;
    bool signature;
  } cases[] = {{"no handler on INT 14h", nullptr, true}, {"no signature", DriverEntry, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pc::SetIntVec(0x14, c.vector);
    driver.signature = c.signature;
    PortRec dummy{};
    PortRec* port = &dummy;
    DeviceLayer.Open(port, 0, 5000, 5000);
    EXPECT_EQ(CommStatus, kNoFossilDriver);
    EXPECT_EQ(port, &dummy);
    EXPECT_EQ(pc::HeapInUse(), 0u);
    EXPECT_EQ(PortRegistry[9], nullptr);
  }
}

TEST_F(FossilTest, OpenWithEveryFossilEntryTakenFreesItsRecord) {
  std::vector<PortRec*> ports;
  for (int i = kFossilFirstEntry; i <= kRegistryEntries; ++i) ports.push_back(OpenPort());
  EXPECT_EQ(ports.back()->Slot, 36);
  std::size_t in_use = pc::HeapInUse();
  EXPECT_TRUE(PortRegistry[1] == nullptr);  // UART entries are not the FOSSIL layer's
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 0, 5000, 5000);
  EXPECT_EQ(CommStatus, kNoFreeEntry);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(pc::HeapInUse(), in_use);
}

TEST_F(FossilTest, OpenWithoutMemory) {
  setenv("VPC_HEAP", "16", 1);
  StartPc();
  unsetenv("VPC_HEAP");
  pc::SetIntVec(0x14, DriverEntry);
  InstallFossilLayer();
  PortRec* port = nullptr;
  DeviceLayer.Open(port, 0, 5000, 5000);
  EXPECT_EQ(CommStatus, kNoMemory);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[9], nullptr);
}

TEST_F(FossilTest, CloseTellsTheDriverAndFreesTheEntry) {
  PortRec* port = OpenPort(1);
  CommStatus = 5;
  DeviceLayer.Close(port);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[9], nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].ah, 0x05);
  EXPECT_EQ(driver.calls[0].dx, 1);
  driver.calls.clear();
  DeviceLayer.Close(port);  // a null reference does nothing
  EXPECT_TRUE(driver.calls.empty());
}

// At program end the registry entry itself is the reference that Close gets.
TEST_F(FossilTest, CloseAllPortsFreesEveryPort) {
  OpenPort(0);
  OpenPort(1);
  CloseAllPorts();
  for (PortRec* p : PortRegistry) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);
  EXPECT_THAT(driver.Functions(), ElementsAre(0x05, 0x05));
}

TEST_F(FossilTest, SetLineSendsTheParameterByte) {
  const struct {
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    uint16_t status;
    int param;  // -1: no call
  } cases[] = {
      {2400, kParityNone, 8, 1, 0, 0xA3},  {2409, kParityNone, 8, 1, 0, 0xA3},
      {38400, kParityNone, 8, 1, 0, 0x23}, {19200, kParityNone, 8, 1, 0, 0x03},
      {300, kParityOdd, 7, 2, 0, 0x4E},    {9600, kParityEven, 5, 1, 0, 0xF8},
      {0, kParityEven, 7, 1, 0, 0xBA},     // Baud 0 keeps the record's 2400
      {57600, kParityNone, 8, 1, kBadSpeed, -1}, {2410, kParityNone, 8, 1, kBadSpeed, -1},
      {2400, kParityMark, 8, 1, kBadParity, -1}, {2400, kParitySpace, 8, 1, kBadParity, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << int{c.parity} << int{c.data_bits} << int{c.stop_bits});
    PortRec* port = OpenPort();
    ASSERT_EQ(port->Baud, 2400);
    DeviceLayer.SetLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(CommStatus, c.status);
    if (c.param < 0) {
      EXPECT_TRUE(driver.calls.empty());
      EXPECT_EQ(port->Baud, 2400);
      EXPECT_EQ(port->Parity, kParityNone);
    } else {
      ASSERT_EQ(driver.calls.size(), 1u);
      EXPECT_EQ(driver.calls[0].ah, 0x00);
      EXPECT_EQ(driver.calls[0].al, c.param);
      EXPECT_EQ(port->Baud, c.baud == 0 ? 2400 : c.baud);
      EXPECT_EQ(port->Parity, c.parity);
      EXPECT_EQ(port->DataBits, c.data_bits);
      EXPECT_EQ(port->StopBits, c.stop_bits);
    }
    DeviceLayer.Close(port);
  }
}

TEST_F(FossilTest, SetLineOnADriverThatDoesNotAnswer) {
  PortRec* port = OpenPort();
  driver.takes_line = false;
  DeviceLayer.SetLine(port, 9600, kParityEven, 7, 1);
  EXPECT_EQ(CommStatus, kLineNotTaken);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->DataBits, 8);
}

TEST_F(FossilTest, OpenFullReleasesThePortWhenTheLineIsRefused) {
  PortRec* port = nullptr;
  DeviceLayer.OpenFull(port, 0, 57600, kParityNone, 8, 1, 5000, 5000, 0x1077);
  EXPECT_EQ(CommStatus, kBadSpeed);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[9], nullptr);
  EXPECT_EQ(pc::HeapInUse(), 0u);

  driver.calls.clear();
  DeviceLayer.OpenFull(port, 0, 9600, kParityNone, 8, 1, 5000, 5000, 0x1077);
  ASSERT_EQ(CommStatus, 0);
  EXPECT_EQ(port->Options, 0x0077);  // bit 0x1000 stays clear
  EXPECT_EQ(port->Baud, 9600);
  // Open, its info call, the line; the modem lines are not touched.
  EXPECT_THAT(driver.Functions(), ElementsAre(0x04, 0x1B, 0x00));
}

TEST_F(FossilTest, GetLineFromTheDriverBlock) {
  const struct {
    bool answers_info;
    uint8_t speed_byte;
    int32_t baud;
  } cases[] = {{false, 0, 9600}, {true, 0x03, 19200}, {true, 0x43, 300}, {true, 0xE3, 9600}};
  for (const auto& c : cases) {
    driver.answers_info = c.answers_info;
    driver.speed_byte = c.speed_byte;
    PortRec* port = OpenPort();
    EXPECT_EQ(port->Baud, c.baud) << int{c.speed_byte};
    port->Parity = kParityEven;
    int32_t baud = 0;
    uint8_t parity = 9, data_bits = 9, stop_bits = 9;
    DeviceLayer.GetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, kParityNone);
    EXPECT_EQ(data_bits, 8);
    EXPECT_EQ(stop_bits, 1);
    EXPECT_EQ(port->Parity, kParityEven);  // only the caller's values are filled
    DeviceLayer.GetLine(port, baud, parity, data_bits, stop_bits, false);
    EXPECT_EQ(parity, kParityEven);
    // The block is in PC memory, 21 bytes asked for, filled with FFh first.
    EXPECT_EQ(driver.info_cx, 21);
    EXPECT_THAT(driver.block_before, ElementsAreArray(std::vector<uint8_t>(21, 0xFF)));
    DeviceLayer.Close(port);
  }
}

TEST_F(FossilTest, GetCharAndPeekChar) {
  PortRec* port = OpenPort();
  uint8_t ch = 'q';
  DeviceLayer.GetChar(port, ch);
  EXPECT_EQ(CommStatus, 12922);
  EXPECT_EQ(ch, 'q');
  DeviceLayer.PeekChar(port, ch, 1);
  EXPECT_EQ(CommStatus, 12922);
  EXPECT_EQ(ch, 'q');
  DeviceLayer.PeekChar(port, ch, 2);
  EXPECT_EQ(CommStatus, 18904);
  EXPECT_EQ(ch, 255);

  // AH of the look and of the receive is the line status they leave (the
  // driver answers both with AH 0; its status call says 60h).
  driver.received = {'h', 'i'};
  port->LsrShadow = 0x60;
  DeviceLayer.PeekChar(port, ch, 1);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(ch, 'h');
  EXPECT_EQ(port->LsrShadow, 0);
  DeviceLayer.GetChar(port, ch);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(ch, 'h');
  EXPECT_EQ(port->LsrShadow, 0);
  DeviceLayer.GetChar(port, ch);
  EXPECT_EQ(ch, 'i');
  EXPECT_FALSE(DeviceLayer.CharReady(port));

  driver.received = {'x'};
  driver.receive_fails = true;
  DeviceLayer.GetChar(port, ch);
  EXPECT_EQ(CommStatus, 12923);
  EXPECT_EQ(ch, 255);
}

// A receive fails only when AH has all three low bits set; a driver that
// leaves line status bits in AH with its byte (AX 0141h) gives the byte.
TEST_F(FossilTest, ReceiveFailsOnlyWithAllThreeLowBitsOfAh) {
  PortRec* port = OpenPort();
  struct Case {
    uint8_t ah;
    uint8_t ch;
    uint16_t status;
  };
  const Case cases[] = {{0x00, 'A', 0},     {0x01, 'A', 0},     {0x02, 'A', 0},     {0x03, 'A', 0},
                        {0x04, 'A', 0},     {0x05, 'A', 0},     {0x06, 'A', 0},     {0x60, 'A', 0},
                        {0x07, 255, 12923}, {0x87, 255, 12923}, {0xFF, 255, 12923}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.ah});
    driver.received = {'A'};
    driver.receive_ah = c.ah;
    uint8_t ch = 0;
    DeviceLayer.GetChar(port, ch);
    EXPECT_EQ(ch, c.ch);
    EXPECT_EQ(CommStatus, c.status);
  }
}

TEST_F(FossilTest, PutCharWaitsForRoomUnlessTold) {
  PortRec* port = OpenPort();
  driver.takes_byte = false;
  DeviceLayer.PutChar(port, 'a');
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(port->LsrShadow, 0x60);
  EXPECT_EQ(port->MsrShadow, 0x88);

  // A driver that gave up waiting (AH bit 7) did not send the byte.
  driver.status_ah = 0x80 | 0x08;
  DeviceLayer.PutChar(port, 'x');
  EXPECT_EQ(CommStatus, 12923);
  driver.status_ah = 0x60;

  ClearOptions(port, kOptFossilWaitForRoom);
  DeviceLayer.PutChar(port, 'b');
  EXPECT_EQ(CommStatus, 12921);
  driver.takes_byte = true;
  DeviceLayer.PutChar(port, 'c');
  EXPECT_EQ(CommStatus, 0);
  EXPECT_THAT(driver.calls, ElementsAre(FakeDriver::Call{0x01, 'a', 1}, FakeDriver::Call{0x01, 'x', 1},
                                        FakeDriver::Call{0x0B, 'b', 1},
                                        FakeDriver::Call{0x0B, 'c', 1}));
}

TEST_F(FossilTest, StatusBitsBehindThePortRoutines) {
  const struct {
    uint8_t ah, al;
    bool room, empty, carrier;
  } cases[] = {{0x60, 0x88, true, true, true}, {0x00, 0x08, false, false, false}, {0x20, 0x80, true, false, true}};
  PortRec* port = OpenPort();
  for (const auto& c : cases) {
    driver.status_ah = c.ah;
    driver.status_al = c.al;
    EXPECT_EQ(DeviceLayer.CanPut(port), c.room);
    EXPECT_EQ(TransmitterEmpty(port), c.empty);
    EXPECT_EQ(CarrierDetect(port), c.carrier);
    EXPECT_EQ(port->LsrShadow, c.ah);
  }
}

// The driver buffers, so there is never anything in OutCount to wait for.
TEST_F(FossilTest, DrainOutputReturnsAtOnce) {
  PortRec* port = OpenPort();
  driver.status_ah = 0x00;  // the driver's buffer is far from empty
  int64_t before_us = pc::PcMicros();
  DrainOutput(port, 18);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(pc::PcMicros(), before_us);
}

TEST_F(FossilTest, BufferInfo) {
  const struct {
    const char* what;
    uint16_t options, out_size, out_free;
    uint16_t want_out_free, want_out_used;
  } cases[] = {
      {"just opened, empty", 0xA077, 1000, 1000, 65535, 0},
      {"one byte short of empty", 0xA077, 1000, 999, 65535, 0},
      {"more than 90% free", 0xA077, 1000, 911, 65535, 89},
      {"90% free", 0xA077, 1000, 901, 0, 99},
      {"10% full", 0xA077, 1000, 900, 0, 100},
      {"no output buffer", 0xA077, 0, 0, 0, 0},
      {"exact, corrected", 0xE077, 1000, 999, 1000, 0},
      {"exact, not corrected", 0x6077, 1000, 999, 999, 1},
      {"exact, half full", 0xE077, 1000, 500, 500, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortRec* port = OpenPort();
    port->Options = c.options;
    driver.in_size = 2048;
    driver.in_free = 2000;
    driver.out_size = c.out_size;
    driver.out_free = c.out_free;
    uint16_t in_free, out_free, in_used, out_used;
    DeviceLayer.BufferInfo(port, in_free, out_free, in_used, out_used);
    EXPECT_EQ(in_free, 2000);
    EXPECT_EQ(in_used, 48);
    EXPECT_EQ(out_free, c.want_out_free);
    EXPECT_EQ(out_used, c.want_out_used);
    DeviceLayer.Close(port);
  }
}

TEST_F(FossilTest, FlowControlMasks) {
  PortRec* port = OpenPort();
  EnableHardwareFlow(port, 4000, 500, 10);
  EXPECT_EQ(CommStatus, 0);
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 1);
  DeviceLayer.SetSoftwareFlow(port, true, 100, 50, 3);
  EXPECT_EQ(DeviceLayer.SoftwareFlowState(port), 1);
  DeviceLayer.SetHardwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 0);
  DeviceLayer.SetSoftwareFlow(port, true, 100, 50, 2);
  DeviceLayer.SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(DeviceLayer.SoftwareFlowState(port), 0);
  // Software flow off keeps the driver's RTS/CTS while it is on.
  EnableHardwareFlow(port, 4000, 500, 10);
  DeviceLayer.SetSoftwareFlow(port, false, 0, 0, 0);
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 1);
  DeviceLayer.SetHardwareFlow(port, false, 0, 0, 0);
  std::vector<uint8_t> masks;
  for (const auto& call : driver.calls) {
    EXPECT_EQ(call.ah, 0x0F);
    masks.push_back(call.al);
  }
  EXPECT_THAT(masks, ElementsAre(0x02, 0x0B, 0x09, 0x01, 0x00, 0x02, 0x02, 0x00));

  driver.calls.clear();
  const uint16_t refused[] = {0, 2, 8, 1};
  for (uint16_t options : refused) {
    DeviceLayer.SetHardwareFlow(port, true, 4000, 500, options);
    EXPECT_EQ(CommStatus, kBadArgument) << options;
  }
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(DeviceLayer.HardwareFlowState(port), 0);
}

// Function 04h has raised DTR, and the record says so: raising RTS first,
// as a program may, keeps the call up.
TEST_F(FossilTest, RtsRightAfterOpenKeepsDtrUp) {
  PortRec* port = OpenPort(2);
  EXPECT_EQ(port->McrShadow, kMcrDtr);
  SetRts(port, true);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0], (FakeDriver::Call{0x06, 1, 2}));
  EXPECT_EQ(port->McrShadow, kMcrDtr | kMcrRts);
}

TEST_F(FossilTest, ModemLinesAndFlush) {
  PortRec* port = OpenPort(3);
  SetDtr(port, true);
  SetRts(port, true);
  EXPECT_EQ(port->McrShadow, kMcrDtr | kMcrRts);
  SetDtr(port, false);
  EXPECT_EQ(port->McrShadow, kMcrRts);
  DeviceLayer.Flush(port, true, true);
  FlushInput(port);
  EXPECT_THAT(driver.Functions(), ElementsAre(0x06, 0x06, 0x06, 0x0A, 0x09, 0x0A));
  EXPECT_EQ(driver.calls[0].al, 1);
  EXPECT_EQ(driver.calls[1].al, 1);
  EXPECT_EQ(driver.calls[2].al, 0);
  for (const auto& call : driver.calls) EXPECT_EQ(call.dx, 3);
}

TEST_F(FossilTest, OperationsNotOffered) {
  PortRec* port = OpenPort();
  bool dtr = false, rts = false;
  DeviceLayer.GetModemControl(port, dtr, rts);
  EXPECT_EQ(CommStatus, 18911);
  EXPECT_TRUE(dtr && rts);
  for (auto call : {+[](PortRec* p) { DeviceLayer.SendBreak(p); },
                    +[](PortRec* p) { DeviceLayer.SetFlowChars(p, 17, 19, true); },
                    +[](PortRec*) { DeviceLayer.SetPortConfig(0, 0x3F8, 4, 0); }}) {
    CommStatus = 0;
    call(port);
    EXPECT_EQ(CommStatus, 18911);
  }
  EXPECT_TRUE(driver.calls.empty());
}

// Operations that can fail start from 0; the others leave an earlier code
// for the caller to find.
TEST_F(FossilTest, OnlyOperationsThatCanFailClearTheStatus) {
  PortRec* port = OpenPort();
  driver.received = {'a', 'b', 'c'};
  int32_t baud;
  uint8_t b;
  uint16_t w;
  const std::pair<const char*, std::function<void()>> cases_clear[] = {
      {"SetLine", [&] { DeviceLayer.SetLine(port, 2400, kParityNone, 8, 1); }},
      {"GetChar", [&] { DeviceLayer.GetChar(port, b); }},
      {"PeekChar", [&] { DeviceLayer.PeekChar(port, b, 1); }},
      {"PutChar", [&] { DeviceLayer.PutChar(port, 'x'); }},
      {"SetHardwareFlow", [&] { DeviceLayer.SetHardwareFlow(port, true, 4000, 500, 10); }},
      {"SetSoftwareFlow", [&] { DeviceLayer.SetSoftwareFlow(port, true, 100, 50, 3); }},
  };
  for (const auto& [name, call] : cases_clear) {
    CommStatus = 4321;
    call();
    EXPECT_EQ(CommStatus, 0) << name;
  }
  const std::pair<const char*, std::function<void()>> cases_kept[] = {
      {"GetLine", [&] { DeviceLayer.GetLine(port, baud, b, b, b, true); }},
      {"SetModemControl", [&] { DeviceLayer.SetModemControl(port, true, true); }},
      {"CharReady", [&] { DeviceLayer.CharReady(port); }},
      {"CanPut", [&] { DeviceLayer.CanPut(port); }},
      {"GetLineStatus", [&] { DeviceLayer.GetLineStatus(port); }},
      {"GetModemStatus", [&] { DeviceLayer.GetModemStatus(port); }},
      {"HardwareFlowState", [&] { DeviceLayer.HardwareFlowState(port); }},
      {"SoftwareFlowState", [&] { DeviceLayer.SoftwareFlowState(port); }},
      {"BufferInfo", [&] { DeviceLayer.BufferInfo(port, w, w, w, w); }},
      {"Flush", [&] { DeviceLayer.Flush(port, true, true); }},
  };
  for (const auto& [name, call] : cases_kept) {
    CommStatus = 4321;
    call();
    EXPECT_EQ(CommStatus, 4321) << name;
  }
}

struct HookCount {
  int calls = 0;
};
void CountingHook(void* data, ErrInfo&) { ++static_cast<HookCount*>(data)->calls; }

// This layer strips the class only after a hook has been told.
TEST_F(FossilTest, ReportErrorStripsOnlyAfterAHook) {
  const struct {
    bool hook, strip;
    uint16_t status;
  } cases[] = {{false, false, 12922}, {false, true, 12922}, {true, false, 12922}, {true, true, 2922}};
  PortRec* port = OpenPort();
  for (const auto& c : cases) {
    HookCount count;
    port->ErrorHook = c.hook ? CountingHook : DoNothingHook;
    port->ErrorHookData = &count;
    port->StripClass = c.strip;
    uint8_t ch;
    DeviceLayer.GetChar(port, ch);
    EXPECT_EQ(CommStatus, c.status) << c.hook << c.strip;
    EXPECT_EQ(count.calls, c.hook ? 1 : 0);
  }
}

void MarkerStartTransmit(PortRec*) {}

TEST_F(PcTest, InstallFossilLayerKeepsStartTransmit) {
  DeviceLayer.StartTransmit = MarkerStartTransmit;
  InstallFossilLayer();
  EXPECT_EQ(DeviceLayer.StartTransmit, &MarkerStartTransmit);
  EXPECT_EQ(DeviceLayer.Open, FossilLayer.Open);
  EXPECT_EQ(DeviceLayer.ReportError, FossilLayer.ReportError);
}

TEST(BaudCode, SpeedsByTens) {
  const std::pair<int32_t, int> cases[] = {{300, 2},  {309, 2},   {600, 3},   {1200, 4},  {2400, 5},
                                           {2409, 5}, {4800, 6},  {9600, 7},  {19200, 0}, {38400, 1},
                                           {38409, 1}, {57600, -1}, {110, -1}, {0, -1},    {2410, -1}};
  for (auto [baud, code] : cases) {
    auto got = BaudCode(baud);
    EXPECT_EQ(got ? int{*got} : -1, code) << baud;
    if (got) {
      EXPECT_EQ(CodeBaud(*got) / 10, baud / 10);
    }
  }
}

}  // namespace
}  // namespace comm
