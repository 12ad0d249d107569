// AccessException: codes, messages and the three ways to build one.
#include <gtest/gtest.h>

#include <Orvane/Kinetrix/ModelQ.hpp>

namespace mq = Orvane::Kinetrix::ModelQ;
using mq::AccessException;

namespace {

// Pairs a code with the exact message expected for it. The table of these pairs drives both the
// static lookup and the constructor check.
struct CodeText {
    std::int32_t code;
    const char* text;
};

// Every code with a constant, and the gaps and ends around them.
// clang-format off
const CodeText kMessages[] = {
    {AccessException::BufferFault, "内部のバッファに問題が発生しました。"},
    {AccessException::ReadLength, "読込みデータの長さに問題がありました。"},
    {AccessException::WriteLength, "書込みデータの長さに問題がありました。"},
    {AccessException::CreateFailed, "フォーマットの作成に失敗しました。"},
    {AccessException::ConvertFailed, "フォーマットの変換に失敗しました。"},
    {AccessException::SetPortParameter, "ポートパラメータを設定できません。"},
    {AccessException::UsbSetFunction, "USBデバイスの機能を設定できません。"},
    {AccessException::UsbGetConfig, "USBデバイスの設定を取得できません。"},
    {AccessException::UsbCloseFailed, "USBデバイスを閉じることに失敗しました。"},
    {AccessException::UsbOpenFailed, "USBデバイスを開くことに失敗しました。"},
    {AccessException::GetSNumberList, "シリアル番号リストを取得できません。"},
    {AccessException::GetSNumberCount, "シリアル番号リストの数を取得できません。"},
    {AccessException::InvalidValue, "無効な値です。"},
    {AccessException::GetPortStatus, "ポートの通信状態を取得できません。"},
    {AccessException::SetPortFunction, "ポートの通信機能を設定できません。"},
    {AccessException::PurgeFailed, "通信バッファの消去に失敗しました。"},
    {AccessException::ReadFault, "読込みに問題が発生しました。"},
    {AccessException::WriteFault, "書込みに問題が発生しました。"},
    {AccessException::PortCloseFailed, "ポートを閉じることに失敗しました。"},
    {AccessException::PortIndexInvalid, "ポート識別番号が無効な値です。"},
    {AccessException::PortOpenFailed, "ポートを開くことに失敗しました。"},
    {AccessException::SetPortConfig, "ポートの通信設定を設定できませんでした。"},
    {AccessException::AllPortUsed, "全てのポートが使われています。"},
    {AccessException::RegCloseFailed, "レジストリを閉じることに失敗しました。"},
    {AccessException::GetPortName, "ポート名リストを取得できません。"},
    {AccessException::GetPortCount, "ポート名リストの数を取得できません。"},
    {AccessException::RegOpenFailed, "レジストリを開くことに失敗しました。"},
    {AccessException::None, "エラーはありません。"},
    {-15, "存在しないエラーです。"},
    {-100, "存在しないエラーです。"},
    {-114, "存在しないエラーです。"},
    {1, "存在しないエラーです。"},
    {INT32_MIN, "存在しないエラーです。"},
    {INT32_MAX, "存在しないエラーです。"},
};
// clang-format on

TEST(AccessException, ToStringAndCodeConstructorGiveTheCodesMessage) {
    // Each row goes through the static lookup and through an exception built from the same code,
    // so the two ways to a message cannot drift apart.
    for (const auto& [code, text] : kMessages) {
        // All rows share the same assertions, so this trace is what tells which code failed.
        SCOPED_TRACE(code);
        EXPECT_EQ(AccessException::ToString(code), text);
        const AccessException e(code);
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.ErrorCode(), code);
    }
    // Every unused code in the gap between the two ranges.
    for (std::int32_t code = -100; code <= -15; ++code)
        EXPECT_EQ(AccessException::ToString(code), "存在しないエラーです。") << code;
}

TEST(AccessException, TextAndDefaultConstructorsCarryCodeZero) {
    const AccessException text("オープン中は設定できません。");
    EXPECT_STREQ(text.what(), "オープン中は設定できません。");
    EXPECT_EQ(text.ErrorCode(), 0);

    const AccessException plain;
    EXPECT_EQ(plain.ErrorCode(), 0);
    // Asks just for some text; the wording of the default message is left open.
    EXPECT_STRNE(plain.what(), "");
}

TEST(AccessException, SettingTheCodeLeavesTheMessage) {
    // The message is chosen when the exception is built. Built from PortOpenFailed and then set to
    // AllPortUsed, it reports the new code while what() still speaks of the failed open.
    AccessException e(AccessException::PortOpenFailed);
    e.ErrorCode(AccessException::AllPortUsed);
    // The literal pins the number behind AllPortUsed as well as the setter.
    EXPECT_EQ(e.ErrorCode(), -5);
    EXPECT_STREQ(e.what(), "ポートを開くことに失敗しました。");
}

TEST(AccessException, IsCaughtAsAStandardException) {
    // The handler names the base class, as an application without knowledge of AccessException
    // would. A type not derived from std::runtime_error would pass this handler by and fail the
    // test.
    try {
        throw AccessException(AccessException::ReadFault);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "読込みに問題が発生しました。");
    }
}

}  // namespace
