#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include <qacs.h>

namespace Orvane::Kinetrix::ModelQ {

namespace {

// Every code of the port access library: the constant of the same name, tied
// to the library's code below, and its message.
#define MODELQ_ACCESS_CODES(X)                                   \
  X(None, "エラーはありません。")                                \
  X(RegOpenFailed, "レジストリを開くことに失敗しました。")       \
  X(GetPortCount, "ポート名リストの数を取得できません。")        \
  X(GetPortName, "ポート名リストを取得できません。")             \
  X(RegCloseFailed, "レジストリを閉じることに失敗しました。")    \
  X(AllPortUsed, "全てのポートが使われています。")               \
  X(SetPortConfig, "ポートの通信設定を設定できませんでした。")   \
  X(PortOpenFailed, "ポートを開くことに失敗しました。")          \
  X(PortIndexInvalid, "ポート識別番号が無効な値です。")          \
  X(PortCloseFailed, "ポートを閉じることに失敗しました。")       \
  X(WriteFault, "書込みに問題が発生しました。")                  \
  X(ReadFault, "読込みに問題が発生しました。")                   \
  X(PurgeFailed, "通信バッファの消去に失敗しました。")           \
  X(SetPortFunction, "ポートの通信機能を設定できません。")       \
  X(GetPortStatus, "ポートの通信状態を取得できません。")         \
  X(InvalidValue, "無効な値です。")                              \
  X(GetSNumberCount, "シリアル番号リストの数を取得できません。") \
  X(GetSNumberList, "シリアル番号リストを取得できません。")      \
  X(UsbOpenFailed, "USBデバイスを開くことに失敗しました。")      \
  X(UsbCloseFailed, "USBデバイスを閉じることに失敗しました。")   \
  X(UsbGetConfig, "USBデバイスの設定を取得できません。")         \
  X(UsbSetFunction, "USBデバイスの機能を設定できません。")       \
  X(SetPortParameter, "ポートパラメータを設定できません。")      \
  X(ConvertFailed, "フォーマットの変換に失敗しました。")         \
  X(CreateFailed, "フォーマットの作成に失敗しました。")          \
  X(WriteLength, "書込みデータの長さに問題がありました。")       \
  X(ReadLength, "読込みデータの長さに問題がありました。")        \
  X(BufferFault, "内部のバッファに問題が発生しました。")

#define MODELQ_TIE_CODE(name, text) \
  static_assert(AccessException::name == QACS_##name, "AccessException::" #name " differs from QACS_" #name);
MODELQ_ACCESS_CODES(MODELQ_TIE_CODE)
#undef MODELQ_TIE_CODE

constexpr std::int32_t kLowestCode = AccessException::BufferFault;
constexpr std::string_view kUnknown = "存在しないエラーです。";

// Messages indexed by -code over the contiguous range 0 .. -113; the unused
// codes -15 .. -100 hold an empty view and fall back to kUnknown.
constexpr std::array<std::string_view, 1 - kLowestCode> MakeTable() {
    std::array<std::string_view, 1 - kLowestCode> t{};
#define MODELQ_MESSAGE_ROW(name, text) t[static_cast<std::size_t>(-AccessException::name)] = text;
    MODELQ_ACCESS_CODES(MODELQ_MESSAGE_ROW)
#undef MODELQ_MESSAGE_ROW
    return t;
}

constexpr auto kMessages = MakeTable();

}  // namespace

AccessException::AccessException() : std::runtime_error("Orvane::Kinetrix::ModelQ::AccessException") {}

AccessException::AccessException(const std::string& message) : std::runtime_error(message) {}

AccessException::AccessException(std::int32_t code) : std::runtime_error(ToString(code)), error(code) {}

std::string AccessException::ToString(std::int32_t code) {
    if (code > None || code < kLowestCode) return std::string(kUnknown);
    const std::string_view text = kMessages[static_cast<std::size_t>(-code)];
    return std::string(text.empty() ? kUnknown : text);
}

}  // namespace Orvane::Kinetrix::ModelQ
