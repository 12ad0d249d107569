// One frame-and-data record of the port access library, as a frame object and
// a data object.
#pragma once

#include <cstdint>

#include <qacs.h>

#include "CommunicationFormat.hpp"
#include "DataFormat.hpp"
#include "Export.hpp"
#include "detail/RecordHolder.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Wraps a QACS_PARA_FORMAT, owned or borrowed; either way the record is reset
// on construction. State() and ID() show the frame part, Data() the decoded
// data part. Once the record is freed (Dispose() of an owning object, or the
// owner of a borrowed record freeing it) the object reaches no record any
// more: State() and ID() throw AccessException(AccessException::InvalidValue),
// and the object returned by Data() throws FormatException(FormatException::Invalid).
class MODELQ_API AccessFormat {
public:
    // Allocates and owns a record; throws AccessException when it cannot.
    AccessFormat();
    // Borrows para (never freed by this object); a null para throws
    // AccessException(AccessException::InvalidValue).
    explicit AccessFormat(QACS_PARA_FORMAT* para);
    ~AccessFormat();
    AccessFormat(const AccessFormat&) = delete;
    AccessFormat& operator=(const AccessFormat&) = delete;

    // Receiver state of the frame part, one of the FormatState values.
    std::int32_t State() const;
    std::uint8_t ID() const;
    void ID(std::uint8_t value);
    // The data part: command code, index, values.
    DataFormat& Data();
    const DataFormat& Data() const;

    // Resets the frame part only; the data part keeps its values.
    void Clear();

    // Frees an owned record once; a borrowed one is left alone and the object
    // goes on working on it.
    void Dispose() noexcept;

private:
    friend struct detail::RecordLinks;

    detail::RecordHolder<QACS_PARA_FORMAT, detail::AccessErrors> afmt;
    CommunicationFormat cfmt;
    DataFormat dfmt;
};

}  // namespace Orvane::Kinetrix::ModelQ
