#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

namespace Orvane::Kinetrix::ModelQ {

FormatException::FormatException() : std::runtime_error("Orvane::Kinetrix::ModelQ::FormatException"), error(None) {}

// An exception made from a text has the code None, so a handler cannot take None to mean that
// nothing failed.
FormatException::FormatException(const std::string& message) : std::runtime_error(message), error(None) {}

FormatException::FormatException(std::int32_t error) : std::runtime_error(ToString(error)), error(error) {}

std::int32_t FormatException::ErrorCode() const noexcept { return error; }

// Changes the code alone; what() keeps the message chosen at construction.
void FormatException::ErrorCode(std::int32_t value) noexcept { error = value; }

std::string FormatException::ToString(std::int32_t error) {
    switch (error) {
    case None: return "エラーなし";
    case Invalid: return "無効な値です。";
    case Length: return "データ長に問題があります。";
    case CheckSum: return "チェックサムが違います。";
    case Index: return "パラメータのインデックスに問題があります。";
    case Command: return "コマンドに問題があります。";
    case Value: return "パラメータの値に問題があります。";
    default: return "不明なエラーです。";
    }
}

}  // namespace Orvane::Kinetrix::ModelQ
