// The object through which an application talks to one driver board over one
// port of the port access library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qacs.h>

#include "AccessFormat.hpp"
#include "AccessStatus.hpp"
#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Keeps the port name, baud rate and port index of one port, owns the write,
// read and status records, and turns every call into the matching port access
// function. Every non-zero return code is thrown as AccessException with that
// code (GetVcpPortName answers -106 with an empty name instead).
//
// Constructing an AccessControl resets the process-wide port table: ports that
// other AccessControl objects hold open are closed. One object with an open
// port at a time is what this class supports. No locks are taken:
// an object and everything it hands out is used by one thread at a time, and
// Read() of different objects must not overlap.
//
// Dispose() (and destruction) closes the port that this object opened if it is
// still open and no later reset has taken it away, and frees the three records.
// After Dispose() the operations that need a record (Write(), Read(), GetStatus(),
// IsReply(), IsError() and the properties of the formats and the status) throw
// AccessException(InvalidValue) (FormatException(Invalid) through Data()); the
// others keep working.
class MODELQ_API AccessControl {
public:
    static constexpr std::int32_t MaximumPorts = 256;   // entries of a port name listing
    static constexpr std::int32_t MaximumNameSize = 8;  // bytes of a port name, terminator included
    static constexpr std::int32_t MaximumSNoSize = 16;  // bytes of a bridge serial number, terminator included

    // Allocates the records, sets PortName empty and Baudrate 115200, and resets
    // the port table. Throws AccessException when a record cannot be allocated.
    AccessControl();
    ~AccessControl();
    AccessControl(const AccessControl&) = delete;
    AccessControl& operator=(const AccessControl&) = delete;

    // The record that Write() sends: set its ID() and fill its Data().
    AccessFormat& WriteFormat();
    const AccessFormat& WriteFormat() const;
    // The record that Read() fills; a frame is there when State() is 0.
    AccessFormat& ReadFormat();
    const AccessFormat& ReadFormat() const;
    // The record that GetStatus() fills.
    AccessStatus& Status();
    const AccessStatus& Status() const;

    // Port name and baud rate for Open(); the setters throw AccessException
    // ("オープン中は設定できません。", code 0) while the port is open.
    std::string PortName() const;
    void PortName(const std::string& value);
    std::int32_t Baudrate() const;
    void Baudrate(std::int32_t value);

    // Whether the port index names an open slot of the port table.
    bool IsOpen() const;
    // The read record's command code is the write record's with bit 7 set.
    bool IsReply() const;
    // The read record's command code is 0xFF, the error reply.
    bool IsError() const;

    // Names of the serial ports that the system lists, in its order.
    std::vector<std::string> GetPortNames() const;
    // Serial numbers of the attached USB bridges.
    std::vector<std::string> GetSerialNumbers() const;
    // Name of the bridge's serial port, or an empty text when it has none.
    // A serial number of 16 or more characters throws AccessException(InvalidValue)
    // before anything is asked of the bridge; so do HardwareReset and DeafultBoot.
    std::string GetVcpPortName(const std::string& serial) const;
    // Resets the board behind the bridge; blocks for about one second.
    void HardwareReset(const std::string& serial) const;
    // Restarts the board behind the bridge in its default boot; blocks for about one second.
    void DeafultBoot(const std::string& serial) const;

    // Opens the port; on success PortName, Baudrate and the port index take the
    // new values, on failure all three stay as they were. A name holding a
    // character whose low 8 bits are 0 throws AccessException(InvalidValue)
    // (it would reach the library cut short); so does such a serial number.
    void Open(const std::string& name, std::int32_t baudrate);
    void Open();
    // Closes the port; the port index is kept.
    void Close();

    // Sends the write record as one frame.
    void Write();
    // One receive step into the read record; returns at once.
    void Read();

    // Sends `length` bytes of `bytes` from `start` on, unframed. A range outside
    // `bytes` (negative start or length included) throws std::out_of_range and
    // sends nothing; a short write throws AccessException (code 0).
    void Write(const std::vector<std::uint8_t>& bytes, std::int32_t start, std::int32_t length);
    void Write(const std::vector<std::uint8_t>& bytes);
    // Reads up to `length` raw bytes that have arrived into `bytes` from `start`
    // on. A range outside `bytes` throws std::out_of_range and reads nothing;
    // fewer bytes than asked throws AccessException (code 0) with the bytes that
    // came already stored.
    void Read(std::vector<std::uint8_t>& bytes, std::int32_t start, std::int32_t length);
    void Read(std::vector<std::uint8_t>& bytes);

    void PurgeTx();
    void PurgeRx();
    // Fills Status() with the port's error flags and queue counts.
    void GetStatus();

    // Closes the port that this object opened, if it is still its own and open,
    // and frees the three records, once.
    void Dispose() noexcept;

private:
    void SetPortName(const std::string& val);
    void SetBaudrate(std::int32_t val);
    void RequireRecords() const;

    std::unique_ptr<QACS_PARA_FORMAT> wrbuf;
    std::unique_ptr<QACS_PARA_FORMAT> rdbuf;
    std::unique_ptr<QACS_PARA_STATUS> stbuf;
    AccessFormat wrfmt;
    AccessFormat rdfmt;
    AccessStatus status;
    std::int32_t pindex;
    std::int32_t brate;
    std::string pname;
    // The count of port table resets when this object opened its port; 0 while
    // it holds none (never opened, closed, or disposed).
    std::uint64_t popened = 0;
};

}  // namespace Orvane::Kinetrix::ModelQ
