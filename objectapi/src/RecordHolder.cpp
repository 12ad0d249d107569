#include <Orvane/Kinetrix/ModelQ/detail/RecordHolder.hpp>

#include <string>

#include <Orvane/Kinetrix/ModelQ/AccessException.hpp>
#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

namespace Orvane::Kinetrix::ModelQ::detail {

namespace {
const std::string kNoMemory = "メモリの確保ができません。";
}  // namespace

void FormatErrors::NoRecord() { throw FormatException(FormatException::Invalid); }
void FormatErrors::NoMemory() { throw FormatException(kNoMemory); }
void AccessErrors::NoRecord() { throw AccessException(AccessException::InvalidValue); }
void AccessErrors::NoMemory() { throw AccessException(kNoMemory); }

}  // namespace Orvane::Kinetrix::ModelQ::detail
