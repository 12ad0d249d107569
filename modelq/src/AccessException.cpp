#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"

#include <array>
#include <string_view>

namespace Orvane::Kinetrix::ModelQ {

namespace {

constexpr std::int32_t kLowestCode = AccessException::BufferFault;
constexpr std::string_view kUnknown = "存在しないエラーです。";

// Messages indexed by -code over the contiguous range 0 .. -113; the unused
// codes -15 .. -100 hold an empty view and fall back to kUnknown.
constexpr std::array<std::string_view, 1 - kLowestCode> MakeTable() {
    std::array<std::string_view, 1 - kLowestCode> t{};
    t[0] = "エラーはありません。";
    t[1] = "レジストリを開くことに失敗しました。";
    t[2] = "ポート名リストの数を取得できません。";
    t[3] = "ポート名リストを取得できません。";
    t[4] = "レジストリを閉じることに失敗しました。";
    t[5] = "全てのポートが使われています。";
    t[6] = "ポートの通信設定を設定できませんでした。";
    t[7] = "ポートを開くことに失敗しました。";
    t[8] = "ポート識別番号が無効な値です。";
    t[9] = "ポートを閉じることに失敗しました。";
    t[10] = "書込みに問題が発生しました。";
    t[11] = "読込みに問題が発生しました。";
    t[12] = "通信バッファの消去に失敗しました。";
    t[13] = "ポートの通信機能を設定できません。";
    t[14] = "ポートの通信状態を取得できません。";
    t[101] = "無効な値です。";
    t[102] = "シリアル番号リストの数を取得できません。";
    t[103] = "シリアル番号リストを取得できません。";
    t[104] = "USBデバイスを開くことに失敗しました。";
    t[105] = "USBデバイスを閉じることに失敗しました。";
    t[106] = "USBデバイスの設定を取得できません。";
    t[107] = "USBデバイスの機能を設定できません。";
    t[108] = "ポートパラメータを設定できません。";
    t[109] = "フォーマットの変換に失敗しました。";
    t[110] = "フォーマットの作成に失敗しました。";
    t[111] = "書込みデータの長さに問題がありました。";
    t[112] = "読込みデータの長さに問題がありました。";
    t[113] = "内部のバッファに問題が発生しました。";
    return t;
}

// Built at compile time, so a row whose code falls outside the table fails to compile instead of
// writing out of bounds.
constexpr auto kMessages = MakeTable();

}  // namespace

AccessException::AccessException() : std::runtime_error("Orvane::Kinetrix::ModelQ::AccessException") {}

AccessException::AccessException(const std::string& message) : std::runtime_error(message) {}

AccessException::AccessException(std::int32_t code) : std::runtime_error(ToString(code)), error(code) {}

std::string AccessException::ToString(std::int32_t code) {
    // Must come before the negation below: a positive code would wrap to a huge index, and one
    // under -113 would run past the end.
    if (code > None || code < kLowestCode) return std::string(kUnknown);
    const std::string_view text = kMessages[static_cast<std::size_t>(-code)];
    // A code such as -50 passes the range check but has no row, so its slot is still empty.
    return std::string(text.empty() ? kUnknown : text);
}

}  // namespace Orvane::Kinetrix::ModelQ
