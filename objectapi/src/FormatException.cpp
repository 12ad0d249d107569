#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include <qfmt.h>

namespace Orvane::Kinetrix::ModelQ {

namespace {

// Every return code of the frame codec: the constant of the same name, tied to
// the codec's code below, and its message.
#define MODELQ_FORMAT_CODES(X)                           \
  X(None, "エラーなし")                                  \
  X(Invalid, "無効な値です。")                           \
  X(Length, "データ長に問題があります。")                \
  X(CheckSum, "チェックサムが違います。")                \
  X(Index, "パラメータのインデックスに問題があります。") \
  X(Command, "コマンドに問題があります。")               \
  X(Value, "パラメータの値に問題があります。")

#define MODELQ_TIE_CODE(name, text) \
  static_assert(FormatException::name == QFMT_##name, "FormatException::" #name " differs from QFMT_" #name);
MODELQ_FORMAT_CODES(MODELQ_TIE_CODE)
#undef MODELQ_TIE_CODE

}  // namespace

FormatException::FormatException() : std::runtime_error("Orvane::Kinetrix::ModelQ::FormatException"), error(None) {}

FormatException::FormatException(const std::string& message) : std::runtime_error(message), error(None) {}

FormatException::FormatException(std::int32_t error) : std::runtime_error(ToString(error)), error(error) {}

std::int32_t FormatException::ErrorCode() const noexcept { return error; }

void FormatException::ErrorCode(std::int32_t value) noexcept { error = value; }

std::string FormatException::ToString(std::int32_t error) {
    switch (error) {
#define MODELQ_MESSAGE_CASE(name, text) \
  case name: return text;
        MODELQ_FORMAT_CODES(MODELQ_MESSAGE_CASE)
#undef MODELQ_MESSAGE_CASE
    default: return "不明なエラーです。";
    }
}

}  // namespace Orvane::Kinetrix::ModelQ
